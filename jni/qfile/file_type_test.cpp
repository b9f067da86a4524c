/*
 * Checks getFileType's kind codes: letter case is ignored, five-letter extensions still match, a
 * leading dot still yields an extension, and only the text after the last dot counts. Unknown,
 * empty, longer or shorter extensions give 99, while an empty or null name gives -1.
 */
#include <gtest/gtest.h>

#include "qfile/qfile.h"

TEST(FileType, KindsByExtensionIgnoringCase) {
  EXPECT_EQ(getFileType("photo.JPG"), 2);
  EXPECT_EQ(getFileType("scan.wbmp"), 2);
  EXPECT_EQ(getFileType("song.Mp3"), 3);
  EXPECT_EQ(getFileType("tone.RTTTL"), 3);
  EXPECT_EQ(getFileType("clip.3gpp2"), 4);
  EXPECT_EQ(getFileType(".txt"), 5);
  EXPECT_EQ(getFileType("contacts.vcf"), 7);
  EXPECT_EQ(getFileType("app.apk"), 10);
  EXPECT_EQ(getFileType("data.db"), 12);
  EXPECT_EQ(getFileType("sheet.xlsx"), 16);
  EXPECT_EQ(getFileType("book.opub"), 20);
  EXPECT_EQ(getFileType("skin.theme"), 21);
}

TEST(FileType, UnknownAndMissingExtensions) {
  EXPECT_EQ(getFileType("archive.tar.gz"), 99);  // only the last extension counts
  EXPECT_EQ(getFileType("README"), 99);
  EXPECT_EQ(getFileType("x."), 99);
  EXPECT_EQ(getFileType("tune.aac"), 99);  // the audio list knows "acc", not aac
  EXPECT_EQ(getFileType("photo.jpgx"), 99);
  EXPECT_EQ(getFileType("photo.jp"), 99);
  EXPECT_EQ(getFileType(""), -1);
  EXPECT_EQ(getFileType(nullptr), -1);
}
