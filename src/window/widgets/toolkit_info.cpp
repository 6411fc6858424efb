#include "toolkit_info.hpp"

#include <QtGlobal>

namespace zarnik::widgets {

QString ToolkitInfo::version() { return QString::fromLatin1(qVersion()); }

}  // namespace zarnik::widgets
