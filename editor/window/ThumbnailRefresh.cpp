#include "ThumbnailRefresh.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

bool StartThumbnailRefresh(const QString& tool, const QString& model) {
    if (tool.isEmpty()) return true;
    // "--" keeps a model's name that starts with a dash a name.
    return QProcess::startDetached(
        tool, {"thumbnail", "--cache", "--", QFileInfo(model).absoluteFilePath()});
}
