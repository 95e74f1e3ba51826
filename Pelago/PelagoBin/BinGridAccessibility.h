#pragma once
// What screen readers see of the Bin's grid: a list ("Bin images") whose children are its cells,
// each named by its file. Qt gives its own item views an accessible table, but not an item view of
// our own, so the grid brings this one. GUI thread only.
//
// Child i is the cell of row i (the numbering the item view uses for its focus and selection
// events); a cell reads its row's data when asked, so it never describes a file the grid no longer
// shows, and a row beyond the current content is invalid.
namespace pelago {

// Installs the factory that makes the grid's interface; once per process, idempotent.
void installBinGridAccessibility();

}  // namespace pelago
