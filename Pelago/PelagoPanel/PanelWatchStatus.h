// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The watch status as the menu shows it. The application controller owns the current value.
#include <QCoreApplication>
#include <QString>

namespace pelago {

enum class PanelWatchStatus {
  on,          // the folder is being watched (the initial status)
  permission,  // the last failure was a missing permission
  watchError,  // the last failure was of any other kind
};

inline QString label(PanelWatchStatus status) {
  switch (status) {
    case PanelWatchStatus::on: return QCoreApplication::translate("PanelWatchStatus", "Active");
    case PanelWatchStatus::permission: return QCoreApplication::translate("PanelWatchStatus", "Permission Needed");
    case PanelWatchStatus::watchError: return QCoreApplication::translate("PanelWatchStatus", "Watch Error");
  }
  return {};
}

}  // namespace pelago
