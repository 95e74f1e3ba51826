// SPDX-License-Identifier: GPL-3.0-or-later
// pelago-bench-inputs WIDTH HEIGHT SEED FILE...
//
// Draws one screenshot-like picture (flat panels and windows, lines of text, and a photographic
// region with fine grain) and writes it to every FILE, the format chosen by the extension: .png and
// .jpg through Qt, .heic through libheif's HEVC encoder. The same seed draws the same picture, so
// every format of one size shows the same pixels and a run can be repeated.
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Value noise on a lattice of `cell` pixels, smoothly interpolated: the large shapes of a photograph.
class ValueNoise {
 public:
  // The lattice has two more points per axis than whole cells: one closes a partial last cell and
  // one is the right or lower neighbour that at() reads. Width 100 with cell 33 gives 100 / 33 + 2
  // = 5 columns, and x = 99 reads columns 3 and 4.
  ValueNoise(int width, int height, int cell, QRandomGenerator& random)
      : cell_(cell), columns_(width / cell + 2), values_(static_cast<std::size_t>(columns_ * (height / cell + 2))) {
    // Values lie in [0, 1). They come from the caller's generator, so building a lattice also
    // moves on everything drawn from it later.
    for (float& value : values_) value = static_cast<float>(random.generateDouble());
  }

  // Blends the four lattice points around the pixel, first along x, then along y. With cell 8, x =
  // 10 lies in column 1 at fraction 0.25, which smooth() turns into 0.15625. Needs 0 <= x < width
  // and 0 <= y < height, as value() does no bounds check.
  float at(int x, int y) const {
    const int cx = x / cell_;
    const int cy = y / cell_;
    const float fx = smooth(static_cast<float>(x % cell_) / static_cast<float>(cell_));
    const float fy = smooth(static_cast<float>(y % cell_) / static_cast<float>(cell_));
    const float top = lerp(value(cx, cy), value(cx + 1, cy), fx);
    const float bottom = lerp(value(cx, cy + 1), value(cx + 1, cy + 1), fx);
    return lerp(top, bottom, fy);
  }

 private:
  // Maps 0, 0.5 and 1 to themselves but is flat at both ends, so neighbouring cells meet without a
  // visible crease along the lattice lines.
  static float smooth(float t) { return t * t * (3.0f - 2.0f * t); }
  static float lerp(float a, float b, float t) { return a + (b - a) * t; }
  float value(int cx, int cy) const { return values_[static_cast<std::size_t>(cy * columns_ + cx)]; }

  int cell_;
  // Must stay declared before values_, whose size is computed from it in the constructor.
  int columns_;
  std::vector<float> values_;
};

// qRgb() keeps only the low eight bits of each channel, so without the clamp a sum of 258 would
// wrap to 2 and leave a dark speck in a bright area.
int channel(float value) { return std::clamp(static_cast<int>(value), 0, 255); }

// A landscape-like picture: sky above a horizon, hills and foliage below, sensor grain everywhere.
QImage photograph(int width, int height, QRandomGenerator& random) {
  std::vector<ValueNoise> octaves;
  // Halves the cell from a third of the width down to 4 or just above: a 680 pixel photo gets
  // cells of 226, 113, 56, 28, 14 and 7. The lower bound of 8 gives even tiny pictures two
  // octaves, 8 and 4.
  for (int cell = std::max(8, width / 3); cell >= 4; cell /= 2) octaves.emplace_back(width, height, cell, random);
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    // Format_RGB32 holds each pixel as one QRgb, which is what makes this cast valid.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      float noise = 0.0f;
      // Weights run 0.5, 0.3, 0.18 and so on, so fine octaves count less. Their sum stays below
      // 1.25, and so does the noise: it can exceed 1.
      float weight = 0.5f;
      for (const ValueNoise& octave : octaves) {
        noise += weight * octave.at(x, y);
        weight *= 0.6f;
      }
      const float row = static_cast<float>(y) / static_cast<float>(height);
      // The noise moves the horizon for each pixel, between 0.375 and about 0.56 of the height, so
      // the skyline is ragged instead of a straight edge.
      const float horizon = 0.45f + 0.15f * (noise - 0.5f);
      // A whole number from -6 to 6, added alike to all three channels, so it changes brightness
      // rather than hue. It is drawn before the branch: sky and ground use up the same number of
      // random values.
      const float grain = static_cast<float>(random.bounded(13)) - 6.0f;
      if (row < horizon) {
        line[x] = qRgb(channel(90 + 80 * row + 60 * noise + grain), channel(140 + 60 * row + 50 * noise + grain),
                       channel(200 + 40 * noise + grain));
      } else {
        // Squaring the noise holds red back where it is low: noise 0.5 gives about (70, 125, 55),
        // a green, while noise 1 gives (160, 180, 80), much nearer to yellow.
        line[x] = qRgb(channel(40 + 120 * noise * noise + grain), channel(70 + 110 * noise + grain),
                       channel(30 + 50 * noise + grain));
      }
    }
  }
  return image;
}

const char* const words[] = {"auto", "const", "return", "screenshot", "folder", "queue", "clipboard", "image",
                             "if", "for", "while", "std::vector", "size", "thumbnail", "=", "{", "}", "0.15",
                             "watcher", "->", "scan()", "copy", "path", "error", "//", "512", "async", "lock"};

// Makes an indent of 0 to 8 spaces in steps of two, then 2 to 10 random words, each followed by a
// space.
QString codeLine(QRandomGenerator& random) {
  QString line(QString(static_cast<qsizetype>(random.bounded(5)) * 2, QLatin1Char(' ')));
  const int count = 2 + static_cast<int>(random.bounded(9));
  for (int i = 0; i < count; ++i) {
    line += QLatin1String(words[random.bounded(static_cast<quint32>(std::size(words)))]);
    line += QLatin1Char(' ');
  }
  return line;
}

// Draws only the body, title bar and title; the caller paints the content over it from 30 units
// down. The painter's pen, brush and font are left changed, so callers set their own afterwards.
void drawWindow(QPainter& painter, const QRectF& frame, const QString& title, double unit) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(236, 236, 236));
  painter.drawRoundedRect(frame, 10 * unit, 10 * unit);
  painter.setBrush(QColor(214, 214, 214));
  // The square strip starts 10 units down, below the rounded corners, which it would otherwise
  // cover.
  painter.drawRect(QRectF(frame.left(), frame.top() + 10 * unit, frame.width(), 18 * unit));
  painter.setPen(QColor(60, 60, 60));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(static_cast<int>(13 * unit));
  painter.setFont(font);
  painter.drawText(QRectF(frame.left(), frame.top(), frame.width(), 30 * unit), Qt::AlignCenter, title);
}

// One generator serves the whole picture in painting order, editor lines first and then the
// photograph. Adding, removing or moving a random draw changes all that follows it for the same
// seed.
QImage screenshotPicture(int width, int height, quint32 seed) {
  QRandomGenerator random(seed);
  QImage image(width, height, QImage::Format_RGB32);
  // The layout scales with the width alone: 2880 pixels give a unit of 2 and double every size.
  // The lowest window ends 860 units down, so a shorter picture cuts it off.
  const double unit = width / 1440.0;  // one point of a 1440-point-wide desktop
  image.fill(QColor(44, 58, 74));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // The top panel.
  painter.fillRect(QRectF(0, 0, width, 24 * unit), QColor(28, 28, 30));
  QFont panelFont(QStringLiteral("DejaVu Sans"));
  panelFont.setPixelSize(static_cast<int>(13 * unit));
  painter.setFont(panelFont);
  painter.setPen(QColor(230, 230, 230));
  painter.drawText(QRectF(12 * unit, 0, 600 * unit, 24 * unit), Qt::AlignVCenter,
                   QStringLiteral("Activities   Files   Edit   View   Go   Window   Help"));
  // The minutes come from the seed, padded to two digits: seed 67 shows 14:07.
  painter.drawText(QRectF(width - 220 * unit, 0, 200 * unit, 24 * unit), Qt::AlignVCenter | Qt::AlignRight,
                   QStringLiteral("Tue 14:%1").arg(seed % 60, 2, 10, QLatin1Char('0')));

  // An editor full of text.
  const QRectF editor(40 * unit, 60 * unit, 640 * unit, 780 * unit);
  drawWindow(painter, editor, QStringLiteral("ScreenshotWatcher.cpp"), unit);
  // Leaves the title bar and the bottom 10 units free, so the window's rounded corners stay
  // visible.
  painter.fillRect(editor.adjusted(0, 30 * unit, 0, -10 * unit), QColor(253, 253, 250));
  QFont code(QStringLiteral("DejaVu Sans Mono"));
  code.setPixelSize(static_cast<int>(12 * unit));
  painter.setFont(code);
  const double lineHeight = 16 * unit;
  // Here y is the baseline of the text, not its top. At unit 1 it runs from 108 to 812, which
  // makes 45 lines.
  for (double y = editor.top() + 48 * unit; y < editor.bottom() - 20 * unit; y += lineHeight) {
    painter.setPen(random.bounded(4) == 0 ? QColor(160, 40, 120) : QColor(40, 40, 40));
    painter.drawText(QPointF(editor.left() + 16 * unit, y), codeLine(random));
  }

  // A photograph in a viewer.
  const QRectF viewer(720 * unit, 90 * unit, 680 * unit, 470 * unit);
  drawWindow(painter, viewer, QStringLiteral("IMG_%1.jpg").arg(seed), unit);
  // Rounded to whole pixels because the photograph is generated at exactly this size and drawn
  // unscaled, which keeps its grain sharp. At unit 1 it is 680 by 430.
  const QRect photo = viewer.adjusted(0, 30 * unit, 0, -10 * unit).toRect();
  painter.drawImage(photo.topLeft(), photograph(photo.width(), photo.height(), random));

  // A settings panel: flat controls with short labels.
  const QRectF settings(760 * unit, 600 * unit, 600 * unit, 260 * unit);
  drawWindow(painter, settings, QStringLiteral("Settings"), unit);
  painter.setFont(panelFont);
  for (int row = 0; row < 5; ++row) {
    const double y = settings.top() + (50 + row * 40) * unit;
    painter.setPen(QColor(40, 40, 40));
    painter.drawText(QPointF(settings.left() + 24 * unit, y + 18 * unit), QStringLiteral("Option %1").arg(row + 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(row % 2 == 0 ? QColor(52, 120, 246) : QColor(200, 200, 200));
    // The radius is half the height, which makes the switch a pill.
    painter.drawRoundedRect(QRectF(settings.right() - 80 * unit, y, 44 * unit, 24 * unit), 12 * unit, 12 * unit);
  }
  // The painter has to let go of the image before it is returned.
  painter.end();
  return image;
}

// Each libheif step runs only if the one before succeeded, so every failure reaches the same
// message and clean-up. The pointers start as null to show there which objects were made.
bool writeHEIC(const QImage& picture, const char* path) {
  // The interleaved RGB plane takes three bytes a pixel, while the picture has four.
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  heif_error error = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
  if (error.code == heif_error_Ok) {
    heif_encoder_set_lossy_quality(encoder, 80);
    error = heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  }
  if (error.code == heif_error_Ok) error = heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
  if (error.code == heif_error_Ok) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y) {
      // Copied row by row because the two strides may differ. Qt pads rows to four bytes: 1001
      // pixels are 3003 bytes of colour in a row of 3004.
      std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 3);
    }
    error = heif_context_encode_image(context, image, encoder, nullptr, &handle);
  }
  if (error.code == heif_error_Ok) error = heif_context_write_to_file(context, path);
  // Printed before the objects are released, since the message text belongs to libheif.
  if (error.code != heif_error_Ok) std::fprintf(stderr, "pelago-bench-inputs: %s: %s\n", path, error.message);
  if (handle) heif_image_handle_release(handle);
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(context);
  return error.code == heif_error_Ok;
}

bool writePicture(const QImage& picture, const char* path) {
  const QString name = QString::fromLocal8Bit(path);
  if (name.endsWith(QLatin1String(".heic"), Qt::CaseInsensitive)) return writeHEIC(picture, path);
  QImageWriter writer(name);
  if (name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)) writer.setQuality(90);
  if (writer.write(picture)) return true;
  std::fprintf(stderr, "pelago-bench-inputs: %s: %s\n", path, qPrintable(writer.errorString()));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pelago-bench-inputs WIDTH HEIGHT SEED FILE...\n");
    return 2;
  }
  // Has to come before the QGuiApplication, which loads its platform plugin when constructed.
  // Offscreen lets the tool run without a display; a platform already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's notes about the session (no XDG_RUNTIME_DIR, ...) would only clutter the benchmark's output.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
  });
  QGuiApplication application(argc, argv);  // text needs the font database
  const QImage picture = screenshotPicture(std::atoi(argv[1]), std::atoi(argv[2]),
                                           static_cast<quint32>(std::strtoul(argv[3], nullptr, 10)));
  bool written = true;
  // writePicture() stands on the left of && so that it still runs after an earlier failure: one
  // bad file does not stop the others, but the exit status reports it.
  for (int i = 4; i < argc; ++i) written = writePicture(picture, argv[i]) && written;
  return written ? 0 : 1;
}
