// The records cross the boundary as raw bytes: build them byte by byte at their documented offsets
// (from unaligned positions, as a packed caller may hand them) and read them through the structs.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "interface/velmorandix.h"

namespace {

template <typename T>
void Put(std::vector<unsigned char>& bytes, size_t offset, T value) {
  memcpy(bytes.data() + offset, &value, sizeof(value));
}

// A copy of |bytes| placed one byte past an 8-byte boundary, so every pointer field is misaligned.
struct Misaligned {
  explicit Misaligned(const std::vector<unsigned char>& bytes) : storage(bytes.size() + 16) {
    memcpy(storage.data() + 1, bytes.data(), bytes.size());
  }
  template <typename T>
  const T* As() const {
    return reinterpret_cast<const T*>(storage.data() + 1);
  }
  std::vector<unsigned char> storage;
};

// Reads a packed field by value first: binding a reference to a misaligned field is undefined.
#define EXPECT_FIELD_EQ(field, expected) \
  do {                                   \
    const auto value = (field);          \
    EXPECT_EQ(value, expected);          \
  } while (0)

TEST(RecordsTest, InitRecordsFromBytes) {
  const char* path = "/vendor/etc/model.bin";
  std::vector<unsigned char> info(20, 0xEE);
  Put(info, 0, path);
  Put(info, 16, int32_t{2});
  Misaligned infoCopy(info);
  EXPECT_FIELD_EQ(infoCopy.As<ModelInfo>()->modelPath, path);
  EXPECT_FIELD_EQ(infoCopy.As<ModelInfo>()->nnVersion, 2);

  std::vector<unsigned char> init(64, 0xEE);
  Put(init, 4, infoCopy.As<ModelInfo>());
  Misaligned initCopy(init);
  EXPECT_FIELD_EQ(initCopy.As<SegInitParams>()->modelInfo, infoCopy.As<ModelInfo>());
}

TEST(RecordsTest, ImageAndProcessRecordsFromBytes) {
  std::vector<unsigned char> image(80, 0xEE);
  Put(image, 0, uint32_t{1920});
  Put(image, 4, uint32_t{1080});
  Put(image, 8, uint32_t{2048});
  Put(image, 12, uint32_t{1088});
  Put(image, 16, int32_t{3});
  Put(image, 20, int32_t{1});
  Put(image, 24, int32_t{270});
  void* pixels = &image;
  Put(image, 64, pixels);
  Put(image, 72, uint64_t{0x1122334455667788});
  Misaligned imageCopy(image);
  const SegImage* img = imageCopy.As<SegImage>();
  EXPECT_FIELD_EQ(img->width, 1920u);
  EXPECT_FIELD_EQ(img->height, 1080u);
  EXPECT_FIELD_EQ(img->stride, 2048u);
  EXPECT_FIELD_EQ(img->scanline, 1088u);
  EXPECT_FIELD_EQ(img->channelCnt, 3);
  EXPECT_FIELD_EQ(img->format, 1);
  EXPECT_FIELD_EQ(img->angle, 270);
  EXPECT_FIELD_EQ(img->imageBuffer.ptr, pixels);
  EXPECT_FIELD_EQ(img->imageBuffer.size, 0x1122334455667788u);

  SegImage* outs[2] = {nullptr, nullptr};
  std::vector<unsigned char> process(384, 0xEE);
  Put(process, 0, &outs[0]);
  Put(process, 8, int32_t{2});
  Put(process, 12, img);
  Misaligned processCopy(process);
  const SegProcessParams* params = processCopy.As<SegProcessParams>();
  EXPECT_FIELD_EQ(params->outImg, &outs[0]);
  EXPECT_FIELD_EQ(params->outImgCnt, 2);
  EXPECT_FIELD_EQ(params->inImg, img);
}

}  // namespace
