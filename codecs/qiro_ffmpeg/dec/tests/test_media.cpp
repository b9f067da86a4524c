// Test media helpers.
#include "test_media.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qiro_test {

const std::string &scratchDir() {
  // Made once per process by this static initializer. mkdtemp replaces the trailing XXXXXX with a
  // unique name. If that fails, /tmp itself is used and nothing is registered for removal.
  static const std::string dir = [] {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/qiro-media-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char *made = mkdtemp(buf.data());
    if (made == nullptr) return std::string("/tmp");
    // Removed at exit; a plain buffer, since the string may be gone by then.
    static char removeAtExit[4096];
    std::snprintf(removeAtExit, sizeof(removeAtExit), "%s", made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return std::string(made);
  }();
  return dir;
}

bool runFfmpeg(const std::string &args) {
  // -nostdin and the redirect keep the ffmpeg program from reading the terminal, and -y lets it
  // overwrite. Only a zero status from system counts as success.
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " </dev/null";
  return std::system(cmd.c_str()) == 0;
}

std::string makeMedia(const std::string &name, const std::string &inputArgs) {
  std::string path = scratchDir() + "/" + name;
  struct stat st;
  // An existing non-empty file is reused, so when several tests name the same file, the first
  // call's arguments decide its content.
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  if (!runFfmpeg(inputArgs + " '" + path + "'")) return "";
  return path;
}

Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ffmpegDecode(const std::string &path, const std::string &outputArgs,
                   const std::string &inputArgs, bool audioFlags) {
  static int counter = 0;
  // The process id plus a counter give each reference output its own file name. The file is
  // removed as soon as it has been read.
  std::string out = scratchDir() + "/ref-" + std::to_string(getpid()) + "-" +
                    std::to_string(counter++) + ".raw";
  // Audio references take the options in $QIRO_REFERENCE_AUDIO_FLAGS: on
  // 32-bit ARM "-cpuflags 0", with which the ffmpeg program's samples are
  // those of the plug-ins byte for byte (its SIMD rounds a unit apart).
  const char *extra = audioFlags ? std::getenv("QIRO_REFERENCE_AUDIO_FLAGS") : nullptr;
  // rfind with position 0 tests whether outputArgs begins with "-f s16le". Only such audio decodes
  // take the environment's flags, which go before the input options and -i.
  const bool audio = outputArgs.rfind("-f s16le", 0) == 0;
  const std::string flags = audio && extra != nullptr ? std::string(extra) + " " : "";
  if (!runFfmpeg(flags + inputArgs + " -i '" + path + "' " + outputArgs + " '" + out + "'")) return {};
  Bytes data = readFile(out);
  std::remove(out.c_str());
  return data;
}

Stream demux(const std::string &path) {
  Stream s;
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return s;
  if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams == 0) {
    avformat_close_input(&fmt);
    return s;
  }
  // Only the first stream is read. Its packets are the only ones kept below.
  AVCodecParameters *par = fmt->streams[0]->codecpar;
  s.codecId = par->codec_id;
  s.video = par->codec_type == AVMEDIA_TYPE_VIDEO;
  if (par->extradata_size > 0) s.extradata.assign(par->extradata, par->extradata + par->extradata_size);
  s.width = par->width;
  s.height = par->height;
  s.channels = par->ch_layout.nb_channels;
  s.sampleRate = par->sample_rate;
  s.bitsPerSample = par->bits_per_coded_sample;
  s.blockAlign = par->block_align;
  int lengthSize = 0;
  // An H.264 configuration record starts with byte 1, and the low two bits of its fifth byte plus
  // one give the length-prefix size. For example, 0xFF gives (0xFF & 3) + 1 = 4.
  if (par->codec_id == AV_CODEC_ID_H264 && s.extradata.size() > 6 && s.extradata[0] == 1) {
    lengthSize = (s.extradata[4] & 3) + 1;
  }
  AVPacket *pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == 0) {
      Bytes data;
      if (lengthSize > 0) {
        int pos = 0;
        while (pos + lengthSize <= pkt->size) {
          uint32_t len = 0;
          // Each prefix is read big-endian: with four bytes 00 00 01 00 the unit is 256 bytes
          // long. A unit that would run past the packet ends the packet's conversion.
          for (int i = 0; i < lengthSize; ++i) len = (len << 8) | pkt->data[pos + i];
          pos += lengthSize;
          if (len > static_cast<uint32_t>(pkt->size - pos)) break;
          data.insert(data.end(), {0, 0, 0, 1});
          data.insert(data.end(), pkt->data + pos, pkt->data + pos + len);
          pos += static_cast<int>(len);
        }
      } else {
        data.assign(pkt->data, pkt->data + pkt->size);
      }
      s.packets.push_back(std::move(data));
    }
    // Unreferencing releases each packet's data, so the one AVPacket can be reused for the next
    // read.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return s;
}

}  // namespace qiro_test
