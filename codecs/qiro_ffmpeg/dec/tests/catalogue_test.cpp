// The component catalogue: look-ups and the codec numbers of its rows.
#include <gtest/gtest.h>
#include <media/stagefright/MediaDefs.h>

#include <set>
#include <string>

#include "CodecCatalogue.h"
#include "FfmpegCodecIds.h"

namespace android {
namespace {

// Matching ignores case but covers the whole name. The MIME result is compared by pointer, so a
// lookup must return the catalogue's own string, not an equal copy.
TEST(CodecCatalogue, LooksUpNamesIgnoringCase) {
  CodecLookup h264 = lookupCodecCatalogue("OMX.qiro.video.decoder.h264");
  EXPECT_EQ(h264.codecId, 28);
  EXPECT_EQ(h264.mimeType, QIRO_MEDIA_MIMETYPE_VIDEO_H264);
  CodecLookup mixed = lookupCodecCatalogue("omx.QIRO.Video.Decoder.H264");
  EXPECT_EQ(mixed.codecId, 28);
  EXPECT_EQ(mixed.mimeType, QIRO_MEDIA_MIMETYPE_VIDEO_H264);

  // The row is spelled "gms-ms" and is found only by that spelling; "gsm-ms" is among the misses
  // below.
  CodecLookup gsm = lookupCodecCatalogue("OMX.qiro.audio.decoder.gms-ms");
  EXPECT_EQ(gsm.codecId, 0x1501E);
  EXPECT_EQ(gsm.mimeType, QIRO_MEDIA_MIMETYPE_AUDIO_GSM_MS);
  EXPECT_EQ(lookupCodecCatalogue("OMX.qiro.audio.decoder.aac").codecId, 0x15002);
  EXPECT_EQ(lookupCodecCatalogue("OMX.qiro.video.decoder.vc1").codecId, 72);
  EXPECT_EQ(lookupCodecCatalogue("OMX.qiro.video.decoder.wmv3").codecId, 73);
  CodecLookup srt = lookupCodecCatalogue("OMX.qiro.subtitle.decoder.srt");
  EXPECT_EQ(srt.codecId, 0x17008);
  EXPECT_EQ(srt.mimeType, QIRO_MEDIA_MIMETYPE_SUBTITLE_SRT);
  EXPECT_EQ(lookupCodecCatalogue("OMX.qiro.video.decoder.raw").mimeType,
            QIRO_MEDIA_MIMETYPE_VIDEO_RAWVIDEO);
  EXPECT_EQ(lookupCodecCatalogue("OMX.qiro.audio.decoder.adpcm-io/adpcm-ima-qt").mimeType,
            QIRO_MEDIA_MIMETYPE_AUDIO_ADPCM_IMA_QT);
  EXPECT_EQ(lookupCodecCatalogue("OMX.qiro.video.decoder.g2m").codecId, 0x0047324D);
  EXPECT_EQ(lookupCodecCatalogue("OMX.qiro.video.decoder.mpeg4systems").codecId, 0x20001);
}

// A miss gives codec number 0 and a null MIME type. A name that is a prefix of a real one, a
// longer one, an empty name and the bare kind prefix all miss, so matching is never by prefix.
TEST(CodecCatalogue, MissesGiveNoCodec) {
  for (const char *name : {"OMX.qiro.audio.decoder.gsm-ms", "OMX.qiro.video.decoder.h26",
                           "OMX.qiro.video.decoder.h2640", "", "OMX.qiro.video.decoder."}) {
    CodecLookup miss = lookupCodecCatalogue(name);
    EXPECT_EQ(miss.codecId, 0) << name;
    EXPECT_EQ(miss.mimeType, nullptr) << name;
  }
  EXPECT_EQ(lookupCodecCatalogue(nullptr).codecId, 0);
}

// Every row must be found again by its own name. Names are distinct ignoring case, and MIME
// pointers and codec numbers are distinct too, with 315 of each. Each row's name starts with the
// prefix for its index range.
TEST(CodecCatalogue, RowsAreCompleteAndDistinct) {
  std::set<std::string> names;
  std::set<const char *> mimes;
  std::set<int32_t> ids;
  for (size_t i = 0; i < kCodecCatalogueSize; ++i) {
    const CodecCatalogueEntry &row = sCodecCatalogue[i];
    std::string lower;
    // Names are lowercased before counting, because two rows differing only in case would be one
    // name to the case-blind lookup.
    for (const char *p = row.componentName; *p; ++p) lower += static_cast<char>(tolower(*p));
    names.insert(lower);
    ASSERT_NE(row.mimeType, nullptr) << row.componentName;
    mimes.insert(row.mimeType);
    ids.insert(row.codecId);
    CodecLookup found = lookupCodecCatalogue(row.componentName);
    EXPECT_EQ(found.codecId, row.codecId);
    EXPECT_EQ(found.mimeType, row.mimeType);
    // The rows run video 0 to 171, audio 172 to 300, subtitle 301 to 312, then video again from
    // 313. For example, row 240 is neither below 172 nor at least 313 and is below 301, so it is
    // audio; row 305 is subtitle.
    const char *kind = i < 172 || i >= 313 ? "OMX.qiro.video.decoder."
                       : i < 301           ? "OMX.qiro.audio.decoder."
                                           : "OMX.qiro.subtitle.decoder.";
    EXPECT_EQ(std::string(row.componentName).rfind(kind, 0), 0u) << i;
  }
  EXPECT_EQ(names.size(), 315u);
  EXPECT_EQ(mimes.size(), 315u);
  EXPECT_EQ(ids.size(), 315u);
  EXPECT_STREQ(sCodecCatalogue[27].componentName, "OMX.qiro.video.decoder.h264");
  EXPECT_STREQ(sCodecCatalogue[240].componentName, "OMX.qiro.audio.decoder.aac");
  // The codec number ranges.
  EXPECT_EQ(sCodecCatalogue[0].codecId, 1);
  // Rows 0 to 142 hold i + 1. From row 143 the numbers are i + 2, since 144 is skipped
  // (currentCodecId(144) finds nothing), so row 161 holds 163.
  EXPECT_EQ(sCodecCatalogue[142].codecId, 143);
  EXPECT_EQ(sCodecCatalogue[143].codecId, 145);
  EXPECT_EQ(sCodecCatalogue[161].codecId, 163);
  EXPECT_EQ(sCodecCatalogue[162].codecId, 0x59343150);  // 'Y41P'
  EXPECT_EQ(sCodecCatalogue[172].codecId, 0x10000);
  EXPECT_EQ(sCodecCatalogue[199].codecId, 0x1001B);
  EXPECT_EQ(sCodecCatalogue[229].codecId, 0x1101D);
  EXPECT_EQ(sCodecCatalogue[296].codecId, 0x1503A);
  EXPECT_EQ(sCodecCatalogue[297].codecId, 0x46465753);  // 'FFWS'
  EXPECT_EQ(sCodecCatalogue[313].codecId, 0x20000);
  initCodecCatalogue();  // a second run changes nothing
  EXPECT_EQ(sCodecCatalogue[27].mimeType, QIRO_MEDIA_MIMETYPE_VIDEO_H264);
}

// currentCodecId maps a catalogue number to the linked library's codec ID. Zero, a number with no
// row, and a codec the library no longer has all give AV_CODEC_ID_NONE.
TEST(CodecCatalogue, MapsCodecNumbersToCurrentLibavcodec) {
  EXPECT_EQ(currentCodecId(28), AV_CODEC_ID_H264);
  EXPECT_EQ(currentCodecId(0x15002), AV_CODEC_ID_AAC);
  EXPECT_EQ(currentCodecId(13), AV_CODEC_ID_MPEG4);
  EXPECT_EQ(currentCodecId(0x10005), AV_CODEC_ID_PCM_U8);
  EXPECT_EQ(currentCodecId(0x17000), AV_CODEC_ID_DVD_SUBTITLE);
  EXPECT_EQ(currentCodecId(40), AV_CODEC_ID_INTERPLAY_VIDEO);
  EXPECT_EQ(currentCodecId(0), AV_CODEC_ID_NONE);
  EXPECT_EQ(currentCodecId(144), AV_CODEC_ID_NONE);  // not in the catalogue
  EXPECT_EQ(currentCodecId(3), AV_CODEC_ID_NONE);    // MPEG-2 XvMC: gone from the library
}

}  // namespace
}  // namespace android
