// Raw item readers and writers: the on-disk form of every item, used for
// uncompressed points and for the first point of every compressed chunk.
// Readers and writers are mirrors; change one side, change the other.
#ifndef MORLIX_CODECS_RAW_ITEMS_H_
#define MORLIX_CODECS_RAW_ITEMS_H_

#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "codecs/point14_record.h"

namespace morlix {

// Items whose in-memory form is their on-disk form: one block copy.
class LASreadItemRawBytes : public LASreadItemRaw {
 public:
  explicit LASreadItemRawBytes(U32 size) : size_(size) {}
  void read(U8* item, U32& context) override;
  U32 size() const { return size_; }

 private:
  U32 size_;
};

class LASwriteItemRawBytes : public LASwriteItemRaw {
 public:
  explicit LASwriteItemRawBytes(U32 size) : size_(size) {}
  bool write(const U8* item, U32& context) override;
  U32 size() const { return size_; }

 private:
  U32 size_;
};

class LASreadItemRaw_POINT10_LE : public LASreadItemRawBytes {
 public:
  LASreadItemRaw_POINT10_LE() : LASreadItemRawBytes(20) {}
};
class LASwriteItemRaw_POINT10_LE : public LASwriteItemRawBytes {
 public:
  LASwriteItemRaw_POINT10_LE() : LASwriteItemRawBytes(20) {}
};
class LASreadItemRaw_GPSTIME11_LE : public LASreadItemRawBytes {
 public:
  LASreadItemRaw_GPSTIME11_LE() : LASreadItemRawBytes(8) {}
};
class LASwriteItemRaw_GPSTIME11_LE : public LASwriteItemRawBytes {
 public:
  LASwriteItemRaw_GPSTIME11_LE() : LASwriteItemRawBytes(8) {}
};
class LASreadItemRaw_RGB12_LE : public LASreadItemRawBytes {
 public:
  LASreadItemRaw_RGB12_LE() : LASreadItemRawBytes(6) {}
};
class LASwriteItemRaw_RGB12_LE : public LASwriteItemRawBytes {
 public:
  LASwriteItemRaw_RGB12_LE() : LASwriteItemRawBytes(6) {}
};
class LASreadItemRaw_RGBNIR14_LE : public LASreadItemRawBytes {
 public:
  LASreadItemRaw_RGBNIR14_LE() : LASreadItemRawBytes(8) {}
};
class LASwriteItemRaw_RGBNIR14_LE : public LASwriteItemRawBytes {
 public:
  LASwriteItemRaw_RGBNIR14_LE() : LASwriteItemRawBytes(8) {}
};
class LASreadItemRaw_WAVEPACKET13_LE : public LASreadItemRawBytes {
 public:
  LASreadItemRaw_WAVEPACKET13_LE() : LASreadItemRawBytes(29) {}
};
class LASwriteItemRaw_WAVEPACKET13_LE : public LASwriteItemRawBytes {
 public:
  LASwriteItemRaw_WAVEPACKET13_LE() : LASwriteItemRawBytes(29) {}
};
class LASreadItemRaw_BYTE : public LASreadItemRawBytes {
 public:
  explicit LASreadItemRaw_BYTE(U32 number) : LASreadItemRawBytes(number) {}
};
class LASwriteItemRaw_BYTE : public LASwriteItemRawBytes {
 public:
  explicit LASwriteItemRaw_BYTE(U32 number) : LASwriteItemRawBytes(number) {}
};

// The LAS 1.4 core: 30 bytes on disk, the public point record (both the
// legacy and the extended fields) in memory.
class LASreadItemRaw_POINT14_LE : public LASreadItemRaw {
 public:
  void read(U8* item, U32& context) override;

 private:
  U8 buffer_[30];
};

class LASwriteItemRaw_POINT14_LE : public LASwriteItemRaw {
 public:
  bool write(const U8* item, U32& context) override;

 private:
  U8 buffer_[30];
};

// Creates the raw reader or writer of an item type; null for unknown types.
class LASitem;
LASreadItemRaw* NewRawReader(const LASitem& item);
LASwriteItemRaw* NewRawWriter(const LASitem& item);

}  // namespace morlix

#endif  // MORLIX_CODECS_RAW_ITEMS_H_
