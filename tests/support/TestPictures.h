#pragma once
// Pictures for the suites that need an image that is slow to decode. Header only: the suites that
// include it link Qt's Gui module themselves.
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <string>

namespace testing_support {

// A PNG of random pixels: nothing to compress, so its decode takes as long as a picture of its size
// can take.
inline std::string noisePNG(int width, int height, quint32 seed = 1) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(seed);
  for (int y = 0; y < height; ++y) {
    random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), static_cast<qsizetype>(width));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG", 100);  // fastest compression: the noise stays as large either way
  return bytes.toStdString();
}

}  // namespace testing_support
