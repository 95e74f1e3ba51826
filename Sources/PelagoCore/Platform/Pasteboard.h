#pragma once
// A clipboard that holds one item of ordered, typed representations.
//
// Types are MIME types: the file URL as "text/uri-list" (one file:// URI, CRLF-terminated), then
// "image/png", then "image/tiff". Implementations say on which threads they may be used.
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace pelago {

namespace PasteboardType {
inline const QString fileURL = QStringLiteral("text/uri-list");
inline const QString png = QStringLiteral("image/png");
inline const QString tiff = QStringLiteral("image/tiff");
}  // namespace PasteboardType

struct PasteboardRepresentation {
  QString type;
  QByteArray data;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Empties the clipboard.
  virtual void clearContents() = 0;
  // Puts one item made of `representations`, in their order, on the (cleared) clipboard; false when
  // the clipboard refuses it.
  virtual bool writeItem(const std::vector<PasteboardRepresentation>& representations) = 0;
  // The data of one type of the clipboard's current content, or none.
  virtual std::optional<QByteArray> data(const QString& type) = 0;
};

}  // namespace pelago
