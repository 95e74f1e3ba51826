// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The clipboard of a session Pelago cannot reach: it holds nothing, never changes, and refuses
// every write, so each copy fails ("Cannot write clipboard") instead of claiming a success no
// program can paste. Any thread.
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

namespace pelago {

class UnavailablePasteboard final : public Pasteboard {
 public:
  void clearContents() override {}
  bool writeItem(const std::vector<PasteboardRepresentation>&) override { return false; }
  std::optional<PasteboardPeek> peek(const QString&, qsizetype, std::chrono::milliseconds) override { return std::nullopt; }
  void setOnContentChanged(std::function<void()>) override {}
};

}  // namespace pelago
