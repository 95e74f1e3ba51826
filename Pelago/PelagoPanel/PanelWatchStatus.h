#pragma once
// The watch status as the menu shows it. The application controller owns the current value.
#include <QString>

namespace pelago {

enum class PanelWatchStatus {
  on,          // the folder is being watched (the initial status)
  permission,  // the last failure was a missing permission
  watchError,  // the last failure was of any other kind
};

inline QString label(PanelWatchStatus status) {
  switch (status) {
    case PanelWatchStatus::on: return QStringLiteral("Active");
    case PanelWatchStatus::permission: return QStringLiteral("Permission Needed");
    case PanelWatchStatus::watchError: return QStringLiteral("Watch Error");
  }
  return {};
}

}  // namespace pelago
