// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Images/HeicImagePlugin.h"

#include <QBuffer>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QRect>
#include <QVariant>

#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pelago {

namespace {

// ---- The boxes of an ISO base media file, every length checked against what is there.

struct Bytes {
  const uchar* data = nullptr;
  std::size_t size = 0;

  Bytes from(std::size_t offset) const { return offset <= size ? Bytes{data + offset, size - offset} : Bytes{}; }
};

// Big-endian fields; a read past the end yields 0 and makes ok() false for good.
class FieldReader {
 public:
  explicit FieldReader(Bytes bytes) : bytes_(bytes) {}

  std::uint64_t field(std::size_t length) {
    if (!ok_ || bytes_.size - position_ < length) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) value = (value << 8) | bytes_.data[position_++];
    return value;
  }
  void skip(std::size_t length) {
    if (!ok_ || bytes_.size - position_ < length) {
      ok_ = false;
      return;
    }
    position_ += length;
  }
  std::uint32_t u8() { return static_cast<std::uint32_t>(field(1)); }
  std::uint32_t u16() { return static_cast<std::uint32_t>(field(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(field(4)); }
  // A FullBox's version; its 24 flag bits go to `flags`.
  std::uint32_t version(std::uint32_t* flags = nullptr) {
    const std::uint32_t versionAndFlags = u32();
    if (flags != nullptr) *flags = versionAndFlags & 0xFFFFFFu;
    return versionAndFlags >> 24;
  }

  bool ok() const { return ok_; }
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size - position_; }

 private:
  Bytes bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

constexpr std::uint32_t boxType(const char (&name)[5]) {
  return (static_cast<std::uint32_t>(static_cast<uchar>(name[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<uchar>(name[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<uchar>(name[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<uchar>(name[3]));
}

struct Box {
  std::uint32_t type = 0;
  Bytes payload;
};

// The boxes that follow one another in `bytes`; none when one of them does not fit.
std::optional<std::vector<Box>> boxesIn(Bytes bytes) {
  std::vector<Box> boxes;
  FieldReader reader(bytes);
  while (reader.remaining() > 0) {
    const std::size_t start = reader.position();
    std::uint64_t size = reader.u32();
    const std::uint32_t type = reader.u32();
    if (size == 1) size = reader.field(8);
    if (size == 0) size = bytes.size - start;  // the box runs to the end
    const std::size_t header = reader.position() - start;
    if (!reader.ok() || size < header || size > bytes.size - start) return std::nullopt;
    const Bytes rest = bytes.from(reader.position());
    boxes.push_back({type, Bytes{rest.data, static_cast<std::size_t>(size) - header}});
    reader.skip(static_cast<std::size_t>(size) - header);
  }
  return boxes;
}

const Box* findBox(const std::vector<Box>& boxes, std::uint32_t type) {
  const auto found = std::find_if(boxes.begin(), boxes.end(), [type](const Box& box) { return box.type == type; });
  return found != boxes.end() ? &*found : nullptr;
}

struct Dimensions {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// What the file's boxes say, beyond what libheif 1.15 reports: the size of every image it
// declares ('ispe'), and the properties of the primary image in their order (where 'clap', 'irot'
// and 'imir' are among them).
struct Layout {
  std::vector<Dimensions> declaredSizes;
  std::vector<Box> primaryProperties;
};

std::optional<Layout> readLayout(Bytes file) {
  const auto top = boxesIn(file);
  const Box* meta = top ? findBox(*top, boxType("meta")) : nullptr;
  if (meta == nullptr) return std::nullopt;
  const auto inMeta = boxesIn(meta->payload.from(4));  // after the FullBox header
  if (!inMeta) return std::nullopt;
  const Box* pitm = findBox(*inMeta, boxType("pitm"));
  const Box* iprp = findBox(*inMeta, boxType("iprp"));
  const auto inIprp = iprp != nullptr ? boxesIn(iprp->payload) : std::nullopt;
  const Box* ipco = inIprp ? findBox(*inIprp, boxType("ipco")) : nullptr;
  const auto properties = ipco != nullptr ? boxesIn(ipco->payload) : std::nullopt;
  if (pitm == nullptr || !properties) return std::nullopt;

  FieldReader primaryField(pitm->payload);
  const std::uint32_t primary = primaryField.version() == 0 ? primaryField.u16() : primaryField.u32();
  if (!primaryField.ok()) return std::nullopt;

  Layout layout;
  for (const Box& property : *properties) {
    if (property.type != boxType("ispe")) continue;
    FieldReader size(property.payload);
    size.version();
    const Dimensions dimensions{size.u32(), size.u32()};
    if (!size.ok()) return std::nullopt;
    layout.declaredSizes.push_back(dimensions);
  }
  for (const Box& association : *inIprp) {
    if (association.type != boxType("ipma")) continue;
    FieldReader reader(association.payload);
    std::uint32_t flags = 0;
    const std::uint32_t version = reader.version(&flags);
    const bool wideIndex = (flags & 1u) != 0;
    const std::uint32_t entries = reader.u32();
    for (std::uint32_t entry = 0; entry < entries && reader.ok(); ++entry) {
      const std::uint32_t item = version < 1 ? reader.u16() : reader.u32();
      const std::uint32_t count = reader.u8();
      for (std::uint32_t n = 0; n < count && reader.ok(); ++n) {
        // The top bit says whether the property is essential; the rest is a 1-based index.
        const std::uint32_t index = wideIndex ? reader.u16() & 0x7FFFu : reader.u8() & 0x7Fu;
        if (item != primary || index == 0) continue;
        if (index > properties->size()) return std::nullopt;
        layout.primaryProperties.push_back((*properties)[index - 1]);
      }
    }
    if (!reader.ok()) return std::nullopt;
  }
  return layout;
}

// ---- Rotation and mirroring.

// One of the eight ways to turn and mirror a picture, in Qt's form: first mirrored left to right
// (or not), then turned clockwise by quarter turns.
struct Orientation {
  bool mirrored = false;
  int clockwiseQuarterTurns = 0;

  void turnClockwise(int quarterTurns) { clockwiseQuarterTurns = (clockwiseQuarterTurns + quarterTurns) % 4; }
  // Mirroring after a turn equals mirroring first and turning the other way.
  void mirrorLeftToRight() {
    mirrored = !mirrored;
    clockwiseQuarterTurns = (4 - clockwiseQuarterTurns) % 4;
  }
  // Top to bottom is left to right followed by a half turn.
  void mirrorTopToBottom() {
    mirrorLeftToRight();
    turnClockwise(2);
  }
  bool isIdentity() const { return !mirrored && clockwiseQuarterTurns == 0; }
  bool swapsSides() const { return clockwiseQuarterTurns % 2 == 1; }

  QImageIOHandler::Transformations qtTransformation() const {
    using T = QImageIOHandler::Transformation;
    static constexpr T plain[] = {T::TransformationNone, T::TransformationRotate90, T::TransformationRotate180,
                                  T::TransformationRotate270};
    static constexpr T afterMirror[] = {T::TransformationMirror, T::TransformationMirrorAndRotate90,
                                        T::TransformationFlip, T::TransformationFlipAndRotate90};
    return (mirrored ? afterMirror : plain)[clockwiseQuarterTurns];
  }
};

// ---- The clean aperture: a crop given as fractions around the picture's centre.

__extension__ typedef __int128 Wide;

Wide floorDivide(Wide numerator, Wide denominator) {  // denominator > 0
  const Wide quotient = numerator / denominator;
  return (numerator % denominator != 0 && numerator < 0) ? quotient - 1 : quotient;
}

struct CleanAperture {
  Wide widthN, widthD, heightN, heightD, horizontalOffsetN, horizontalOffsetD, verticalOffsetN, verticalOffsetD;

  static std::optional<CleanAperture> read(Bytes payload) {
    FieldReader reader(payload);
    CleanAperture clap{reader.u32(), reader.u32(), reader.u32(), reader.u32(),
                       static_cast<std::int32_t>(reader.u32()), reader.u32(),
                       static_cast<std::int32_t>(reader.u32()), reader.u32()};
    if (!reader.ok() || clap.widthD == 0 || clap.heightD == 0 || clap.horizontalOffsetD == 0 ||
        clap.verticalOffsetD == 0) {
      return std::nullopt;
    }
    return clap;
  }

  // The crop within a decoded picture of `full` size, rounded as libheif rounds it; none when it
  // does not lie inside.
  std::optional<QRect> within(QSize full) const {
    const Wide width = floorDivide(2 * widthN + widthD, 2 * widthD);
    const Wide height = floorDivide(2 * heightN + heightD, 2 * heightD);
    // left = offset + (full - 1) / 2 - (width - 1) / 2, on a common denominator.
    const Wide left = floorDivide(2 * horizontalOffsetN * widthD + Wide(full.width() - 1) * horizontalOffsetD * widthD -
                                      (widthN - widthD) * horizontalOffsetD,
                                  2 * horizontalOffsetD * widthD);
    const Wide top = floorDivide(2 * verticalOffsetN * heightD + Wide(full.height() - 1) * verticalOffsetD * heightD -
                                     (heightN - heightD) * verticalOffsetD,
                                 2 * verticalOffsetD * heightD);
    if (width < 1 || height < 1 || left < 0 || top < 0 || left + width > full.width() ||
        top + height > full.height()) {
      return std::nullopt;
    }
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height));
  }
};

// ---- Memory.

// Whether a picture of this size, decoded at four bytes a pixel, stays within Qt's allocation limit
// (in MB; 0 turns it off), as Qt's own readers check it.
bool fitsAllocationLimit(Dimensions size) {
  const auto limitMB = static_cast<std::uint64_t>(QImageReader::allocationLimit());
  if (limitMB == 0) return true;
  return size.height == 0 || size.width <= limitMB * 1024 * 1024 / 4 / size.height;
}

struct ContextRelease {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsRelease {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// ---- The handler.

bool hasHeifBrand(QIODevice* device) {
  const QByteArray head = device->peek(64);
  if (head.size() < 16 || head.mid(4, 4) != "ftyp") return false;
  FieldReader sizeField(Bytes{reinterpret_cast<const uchar*>(head.constData()), 4});
  const qsizetype end = std::min<qsizetype>(head.size(), static_cast<qsizetype>(sizeField.u32()));
  static const QByteArray brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
  // The major brand at 8, the minor version at 12, then the compatible brands.
  for (qsizetype at = 8; at + 4 <= end; at += (at == 8 ? 8 : 4)) {
    const QByteArray brand = head.mid(at, 4);
    if (std::find(std::begin(brands), std::end(brands), brand) != std::end(brands)) return true;
  }
  return false;
}

class HeicImageHandler final : public QImageIOHandler {
 public:
  bool canRead() const override {
    if (device() == nullptr || !hasHeifBrand(device())) return false;
    setFormat("heic");
    return true;
  }

  bool read(QImage* image) override {
    const Header* header = this->header();
    if (header == nullptr || decoded_) return false;
    decoded_ = true;

    const std::unique_ptr<heif_decoding_options, OptionsRelease> options(heif_decoding_options_alloc());
    options->ignore_transformations = 1;  // Qt turns the picture, once, from transformation()
    options->convert_hdr_to_8bit = 1;
    const bool alpha = heif_image_handle_has_alpha_channel(header->primary.get()) != 0;
    // Four bytes a pixel also without alpha (libheif fills it opaque): a picture of 100 million
    // pixels takes 100 MB more than in three, but Qt scales it as it is, where three bytes a pixel
    // would first be converted into a second picture, of four.
    heif_image* raw = nullptr;
    const heif_error decoding = heif_decode_image(header->primary.get(), &raw, heif_colorspace_RGB,
                                                  heif_chroma_interleaved_RGBA, options.get());
    std::unique_ptr<heif_image, ImageRelease> pixels(raw);
    if (decoding.code != heif_error_Ok || !pixels) return false;

    int stride = 0;
    uchar* plane = heif_image_get_plane(pixels.get(), heif_channel_interleaved, &stride);
    const QSize full(heif_image_get_width(pixels.get(), heif_channel_interleaved),
                     heif_image_get_height(pixels.get(), heif_channel_interleaved));
    if (plane == nullptr || full.isEmpty()) return false;
    const std::optional<QRect> area = header->crop ? header->crop->within(full) : QRect(QPoint(), full);
    // size() promised the stored size; a file whose boxes disagree with its pixels is refused
    // rather than shown stretched.
    if (!area || area->size() != header->storedSize) return false;

    const QImage::Format format = !alpha ? QImage::Format_RGBX8888
                                  : heif_image_handle_is_premultiplied_alpha(header->primary.get()) != 0
                                      ? QImage::Format_RGBA8888_Premultiplied
                                      : QImage::Format_RGBA8888;
    // The QImage uses libheif's buffer and releases it with the last copy: no second full-size copy.
    const QImage whole(
        plane, full.width(), full.height(), stride, format,
        [](void* decoded) { heif_image_release(static_cast<heif_image*>(decoded)); }, pixels.release());
    *image = *area == QRect(QPoint(), full) ? whole : whole.copy(*area);
    return !image->isNull();
  }

  bool supportsOption(ImageOption option) const override {
    return option == Size || option == ImageTransformation;
  }

  QVariant option(ImageOption option) const override {
    const Header* header = this->header();
    if (header == nullptr) return {};
    if (option == Size) return header->storedSize;
    if (option == ImageTransformation) return static_cast<int>(header->orientation.qtTransformation());
    return {};
  }

 private:
  struct Header {
    QByteArray bytes;  // libheif reads from them without a copy
    std::unique_ptr<heif_context, ContextRelease> context;
    std::unique_ptr<heif_image_handle, HandleRelease> primary;
    std::optional<CleanAperture> crop;
    Orientation orientation;
    QSize storedSize;
  };

  // The file's boxes, read on first use; null when the file is not a HEIF picture that may be
  // decoded within the limits.
  const Header* header() const {
    if (!headerRead_) {
      headerRead_ = true;
      if (device() != nullptr) header_ = readHeader(wholeContent(*device()));
    }
    return header_.get();
  }

  // What the device holds from its position on; the bytes of a buffer are shared, not copied (a
  // file read into memory is then held once, not twice, while it decodes).
  static QByteArray wholeContent(QIODevice& device) {
    auto* buffer = qobject_cast<QBuffer*>(&device);
    if (buffer == nullptr || buffer->pos() != 0) return device.readAll();
    buffer->seek(buffer->size());
    return buffer->data();
  }

  static std::unique_ptr<Header> readHeader(QByteArray bytes) {
    auto header = std::make_unique<Header>();
    header->bytes = std::move(bytes);
    const std::optional<Layout> layout =
        readLayout(Bytes{reinterpret_cast<const uchar*>(header->bytes.constData()),
                         static_cast<std::size_t>(header->bytes.size())});
    if (!layout || layout->declaredSizes.empty()) return nullptr;

    for (const Box& property : layout->primaryProperties) {
      FieldReader reader(property.payload);
      if (property.type == boxType("irot")) {
        header->orientation.turnClockwise(4 - static_cast<int>(reader.u8() & 3u));  // stored anticlockwise
      } else if (property.type == boxType("imir")) {
        // libheif's reading of the axis bit, which its writer and every libheif-based viewer share.
        if ((reader.u8() & 1u) != 0) {
          header->orientation.mirrorLeftToRight();
        } else {
          header->orientation.mirrorTopToBottom();
        }
      } else if (property.type == boxType("clap")) {
        // The crop comes first of the three; one given after a turn would be in turned coordinates.
        if (header->crop || !header->orientation.isIdentity()) return nullptr;
        header->crop = CleanAperture::read(property.payload);
        if (!header->crop) return nullptr;
      }
      if (!reader.ok()) return nullptr;
    }

    std::uint64_t longestSide = 0;
    for (const Dimensions& size : layout->declaredSizes) {
      if (!fitsAllocationLimit(size)) return nullptr;
      longestSide = std::max({longestSide, size.width, size.height});
    }

    [[maybe_unused]] static const heif_error initialised = heif_init(nullptr);  // once, for all threads
    header->context.reset(heif_context_alloc());
    if (!header->context) return nullptr;
    // libheif 1.15 limits each side, also of the images it derives (a grid's canvas) and of the coded
    // pictures before their crop: HEVC codes whole blocks, so a 1366 pixel wide picture is coded
    // 1368 wide and cropped (its conformance window); hence a side rounded up to the largest block.
    // While decoding libheif refuses a side equal to the limit, hence the one more.
    constexpr std::uint64_t largestCodingBlock = 64;
    const std::uint64_t codedSide = (longestSide + largestCodingBlock - 1) / largestCodingBlock * largestCodingBlock;
    heif_context_set_maximum_image_size_limit(header->context.get(),
                                              static_cast<int>(std::min<std::uint64_t>(codedSide + 1, INT_MAX)));
    if (heif_context_read_from_memory_without_copy(header->context.get(), header->bytes.constData(),
                                                   static_cast<std::size_t>(header->bytes.size()), nullptr)
            .code != heif_error_Ok) {
      return nullptr;
    }
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(header->context.get(), &primary).code != heif_error_Ok) {
      heif_image_handle_release(primary);
      return nullptr;
    }
    header->primary.reset(primary);

    // libheif reports the size as shown (cropped and turned); the stored one is that, turned back.
    // (libheif 1.15 writes the 'ispe' of a turned picture as shown, so 'ispe' alone is no guide.)
    const QSize shown(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary));
    header->storedSize = header->orientation.swapsSides() ? shown.transposed() : shown;
    if (header->storedSize.isEmpty() ||
        !fitsAllocationLimit({static_cast<std::uint64_t>(shown.width()), static_cast<std::uint64_t>(shown.height())})) {
      return nullptr;
    }
    return header;
  }

  mutable bool headerRead_ = false;
  mutable std::unique_ptr<Header> header_;
  bool decoded_ = false;
};

}  // namespace

QImageIOPlugin::Capabilities HeicImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
  if (format == "heic" || format == "heif") return CanRead;
  if (!format.isEmpty() || device == nullptr || !device->isReadable()) return {};
  return hasHeifBrand(device) ? Capabilities(CanRead) : Capabilities();
}

QImageIOHandler* HeicImagePlugin::create(QIODevice* device, const QByteArray& format) const {
  auto* handler = new HeicImageHandler;
  handler->setDevice(device);
  handler->setFormat(format);
  return handler;
}

}  // namespace pelago
