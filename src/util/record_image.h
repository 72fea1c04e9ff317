// Fixed-size record images: bytes at fixed offsets with typed access, so bytes the door
// does not interpret travel through untouched. Integers are little-endian; a string of
// capacity N is a length byte and N character bytes.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

template <typename T>
struct NumField {
  size_t offset;
};

struct StrField {
  size_t offset;
  uint8_t capacity;
};

template <size_t N>
struct RecordImage {
  std::array<uint8_t, N> bytes{};

  static constexpr size_t kSize = N;

  template <typename T>
  T Get(NumField<T> f) const {
    static_assert(sizeof(T) <= 4);
    uint32_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint32_t>(bytes[f.offset + i]) << (8 * i);
    return static_cast<T>(v);
  }

  template <typename T>
  void Set(NumField<T> f, T value) {
    auto v = static_cast<uint32_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i) bytes[f.offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  // The string's text; a length byte above the capacity reads as the capacity.
  std::string Get(StrField f) const {
    size_t length = bytes[f.offset];
    if (length > f.capacity) length = f.capacity;
    return std::string(reinterpret_cast<const char*>(&bytes[f.offset + 1]), length);
  }

  // Assigning cuts to the capacity; the unused character bytes are left as they were.
  void Set(StrField f, std::string_view text) {
    size_t length = text.size() > f.capacity ? f.capacity : text.size();
    bytes[f.offset] = static_cast<uint8_t>(length);
    std::copy_n(text.begin(), length, bytes.begin() + f.offset + 1);
  }

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
};

// A packed DOS date-time: high word the date, low word the time.
struct DosDate {
  uint16_t year, month, day, hour, minute, second;
};

inline DosDate UnpackDosDate(uint32_t packed) {
  uint16_t date = static_cast<uint16_t>(packed >> 16), time = static_cast<uint16_t>(packed);
  return {static_cast<uint16_t>(1980 + (date >> 9)), static_cast<uint16_t>((date >> 5) & 0x0F),
          static_cast<uint16_t>(date & 0x1F),        static_cast<uint16_t>(time >> 11),
          static_cast<uint16_t>((time >> 5) & 0x3F), static_cast<uint16_t>((time & 0x1F) * 2)};
}

inline uint32_t PackDosDate(const DosDate& d) {
  uint32_t date = (static_cast<uint32_t>(d.year - 1980) << 9) | (d.month << 5) | d.day;
  uint32_t time = (static_cast<uint32_t>(d.hour) << 11) | (d.minute << 5) | (d.second / 2);
  return (date << 16) | time;
}
