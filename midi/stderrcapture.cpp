/*
 * Points the stderr descriptor at a temporary file, then puts the saved duplicate back and reads
 * the file from its start.
 */
#include "midi/stderrcapture.h"

#include <iostream>

#include <unistd.h>

namespace velko {

StderrCapture::StderrCapture()
{
    // Text buffered before the switch must go to the real stderr, not into the capture.
    std::fflush(stderr);
    std::cerr.flush();
    tmp_ = std::tmpfile();
    if (tmp_ == nullptr) {
        return;
    }
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ < 0 || ::dup2(::fileno(tmp_), STDERR_FILENO) < 0) {
        Restore();
    }
}

std::string StderrCapture::Finish()
{
    std::fflush(stderr);
    std::cerr.flush();
    Restore();
    std::string text;
    if (tmp_ != nullptr) {
        std::rewind(tmp_);
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, tmp_)) > 0) {
            text.append(buf, n);
        }
        std::fclose(tmp_);
        tmp_ = nullptr;
    }
    return text;
}

void StderrCapture::Restore()
{
    // The -1 afterwards makes a second call do nothing.
    if (saved_ >= 0) {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
}

}  // namespace velko
