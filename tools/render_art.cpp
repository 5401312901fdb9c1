// Renders the program's icon and About picture into the source tree's data/
// directory, from which they are compiled in as resources.
//
//   QT_QPA_PLATFORM=offscreen velko_render_art [data-dir]

#include "logo.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QTextStream>

#include <array>

namespace {

bool Save(const QImage& image, const QString& path) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !image.save(path, "PNG")) {
    QTextStream(stderr) << "velko_render_art: cannot write " << path << '\n';
    return false;
  }
  QTextStream(stdout) << path << '\n';
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QDir data(args.size() > 1 ? args.at(1) : QStringLiteral(VELKO_DATA_DIR));

  bool ok = true;
  static constexpr std::array kSizes{16, 22, 24, 32, 48, 64, 128, 256};
  for (int n : kSizes) {
    const QString dir = QStringLiteral("icons/hicolor/%1x%1/apps/velko.png").arg(n);
    ok = Save(velko::DrawLogo(QSize(n, n)), data.filePath(dir)) && ok;
  }
  ok = Save(velko::DrawLogo(QSize(320, 240)), data.filePath(QStringLiteral("about.png"))) && ok;
  return ok ? 0 : 1;
}
