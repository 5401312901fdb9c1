// The command line as the program reads it, once before the application
// object (help and version) and once after it has taken out Qt's options.
#include "windows/commandline.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace velko;

namespace {

using Action = CommandLine::Action;

struct LineCase {
    const char* name;
    QStringList arguments;  // after the program's name
    Action action;
    QString file;
    QString error;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class Parse : public ::testing::TestWithParam<LineCase> {};

TEST_P(Parse, GivesTheActionTheFileAndTheError)
{
    const LineCase& c = GetParam();
    const CommandLine line = ParseCommandLine(QStringList{QStringLiteral("velko")} + c.arguments);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.file, c.file);
    EXPECT_EQ(line.error, c.error);
}

const LineCase kLines[] = {
    {"Nothing", {}, Action::Run, {}, {}},
    {"AFile", {"warm pad.syx"}, Action::Run, "warm pad.syx", {}},
    {"Help", {"--help"}, Action::Help, {}, {}},
    {"ShortHelp", {"-h"}, Action::Help, {}, {}},
    {"Version", {"--version"}, Action::Version, {}, {}},
    {"ShortVersion", {"-v"}, Action::Version, {}, {}},
    // Before the application object Qt's own options are still there, and
    // help or version must win over them.
    {"HelpAmongQtOptions", {"-platform", "offscreen", "--help"}, Action::Help, {}, {}},
    {"VersionAfterAFile", {"a.syx", "--version"}, Action::Version, {}, {}},
    {"HelpAfterAnUnknownOption", {"--bogus", "-h"}, Action::Help, {}, {}},
    {"FirstOfHelpAndVersion", {"--version", "--help"}, Action::Version, {}, {}},
    {"Unknown", {"--bogus"}, Action::Error, {}, "unknown option --bogus"},
    {"UnknownShort", {"-x", "a.syx"}, Action::Error, {}, "unknown option -x"},
    {"FirstUnknownNamed", {"--one", "--two"}, Action::Error, {}, "unknown option --one"},
    {"TwoFiles", {"a.syx", "b.syx"}, Action::Error, {}, "one patch file at most, not 2"},
    {"EmptyName", {""}, Action::Error, {}, "the patch file's name is empty"},
    // After -- a name may start with a dash, even look like an option.
    {"DashedFileAfterDashes", {"--", "-odd.syx"}, Action::Run, "-odd.syx", {}},
    {"HelpAsAFileName", {"--", "--help"}, Action::Run, "--help", {}},
    {"LoneDashIsAFile", {"-"}, Action::Run, "-", {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, Parse, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineText, UsageNamesEveryOptionAndVersionTheProject)
{
    const QString usage = UsageText();
    EXPECT_TRUE(usage.startsWith(QStringLiteral("Usage: velko [options] [FILE.syx]\n"))) << usage.toStdString();
    for (const char* option : {"-h, --help", "-v, --version", "FILE.syx", "-platform"})
        EXPECT_TRUE(usage.contains(QLatin1String(option))) << option;
    EXPECT_EQ(VersionText(), QStringLiteral("velko " VELKO_VERSION));
}

}  // namespace
