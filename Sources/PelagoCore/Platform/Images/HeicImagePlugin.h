// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt image plugin for HEIF/HEIC files on libheif, linked into the program statically (Images.cpp
// imports it), so every QImageReader of the program reads HEIC.
//
// What a reader sees, as for Qt's own JPEG reader:
// - size(): the picture as stored (after the clean-aperture crop, before rotation and mirroring),
//   from the file's boxes, without decoding pixels.
// - transformation(): the file's rotation and mirroring; read() returns the stored picture and
//   leaves them to the reader, so an auto-transformed read is upright exactly once.
// - Before anything is decoded, every image the file declares (the picture, its tiles, alpha and
//   thumbnails) must fit Qt's allocation limit, and libheif refuses any image with a side longer
//   than the longest declared one (a grid canvas, say), so a crafted file fails instead of
//   exhausting memory.
// Handlers are independent of each other; one reader at a time uses each (Qt's rule).
#include <QImageIOPlugin>

namespace pelago {

class HeicImagePlugin final : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "HeicImagePlugin.json")

 public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
  QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

}  // namespace pelago
