// WAV and PNG output of the decoder tool.
#include "OutputWriters.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <vector>

namespace qiro {

namespace {

// Stores `v` low byte first, as RIFF headers keep their sizes: 0x12345678 becomes the bytes 78 56
// 34 12.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Destroying an open writer still writes the final header, since close() fills in the sizes.
WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string &path, int channels, int sampleRate) {
  // Reopening closes and finalises any file already open, so its header gets its sizes.
  close();
  mFile = std::fopen(path.c_str(), "wb");
  if (mFile == nullptr) return false;
  mChannels = channels;
  mSampleRate = sampleRate;
  mDataBytes = 0;
  // A header of 44 zero bytes holds the place; close() seeks back and overwrites it once the data
  // size is known.
  uint8_t header[44] = {};
  return std::fwrite(header, 1, sizeof(header), mFile) == sizeof(header);
}

bool WavWriter::write(const uint8_t *data, size_t size) {
  if (mFile == nullptr) return false;
  // The count grows before the write, so a short write still counts the whole `size`.
  mDataBytes += size;
  return std::fwrite(data, 1, size, mFile) == size;
}

bool WavWriter::dropTail(uint64_t bytes) {
  if (mFile == nullptr || bytes == 0) return true;
  // Never removes more than was written, so the count cannot wrap below zero.
  mDataBytes -= std::min(bytes, mDataBytes);
  // The flush moves buffered bytes into the file before it is cut to header plus remaining data;
  // the seek puts the position at the new end, so later writes append there.
  return std::fflush(mFile) == 0 &&
         ftruncate(fileno(mFile), static_cast<off_t>(44 + mDataBytes)) == 0 &&
         std::fseek(mFile, 0, SEEK_END) == 0;
}

bool WavWriter::close() {
  if (mFile == nullptr) return true;
  uint8_t h[44];
  // Caps the data size so that the RIFF size, 36 more, stays within 32 bits (at most 0xFFFFFFF0).
  uint32_t data = mDataBytes > 0xFFFFFFF0u - 36 ? 0xFFFFFFF0u - 36 : static_cast<uint32_t>(mDataBytes);
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, static_cast<uint16_t>(mChannels));
  put32(h + 24, static_cast<uint32_t>(mSampleRate));
  // Byte rate for 16-bit samples: 48000 Hz stereo gives 48000 * 2 * 2 = 192000.
  put32(h + 28, static_cast<uint32_t>(mSampleRate * mChannels * 2));
  put16(h + 32, static_cast<uint16_t>(mChannels * 2));
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data);
  // The result of the header write is kept, so a failed write still returns false even when fclose
  // succeeds, and fclose runs either way.
  bool ok = std::fseek(mFile, 0, SEEK_SET) == 0 && std::fwrite(h, 1, 44, mFile) == 44;
  ok = std::fclose(mFile) == 0 && ok;
  mFile = nullptr;
  return ok;
}

std::string writePng(const std::string &path, const uint8_t *yuv, int width2, int height2,
                     int width, int height, bool fullRange) {
  // The visible part must lie inside the padded picture the planes are laid out for.
  if (width <= 0 || height <= 0 || width > width2 || height > height2) return "bad picture size";
  AVPixelFormat src = fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  SwsContext *sws = sws_getContext(width, height, src, width, height, AV_PIX_FMT_RGB24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws == nullptr) return "cannot convert the picture to RGB";
  // The planes are packed at the padded size: for 176x144 the Y plane has 25344 bytes, U starts at
  // 25344 and V at 31680, a quarter of Y further on; only rows 0 to height-1 are read.
  const uint8_t *planes[4] = {yuv, yuv + static_cast<size_t>(width2) * height2,
                              yuv + static_cast<size_t>(width2) * height2 * 5 / 4, nullptr};
  const int strides[4] = {width2, width2 / 2, width2 / 2, 0};
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  uint8_t *dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {width * 3, 0, 0, 0};
  sws_scale(sws, planes, strides, 0, height, dst, dstStride);
  sws_freeContext(sws);

  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return "cannot create " + path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, which frees its structures and closes
  // the file.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return "cannot write " + path;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rgb.data() + static_cast<size_t>(y) * width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 ? "" : "cannot write " + path;
}

}  // namespace qiro
