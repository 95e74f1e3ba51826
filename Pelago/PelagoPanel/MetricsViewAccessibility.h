// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What screen readers see of the metrics view. GUI thread only.
//
// - The tray menu's item that hosts the view (its QWidgetAction) is a group named as the view
//   ("Latest screenshots") whose children are the preview and the nine thumbnails, in reading order.
//   Qt would make it an unnamed menu item without children.
// - Each thumbnail is a button named by its file ("No screenshot", and unavailable, without one) and
//   described by its kind; its press action copies the file, as a click does.
namespace pelago {

// Installs the factory that makes these interfaces; once per process, idempotent.
void installMetricsViewAccessibility();

}  // namespace pelago
