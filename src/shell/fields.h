// Reading and writing numbers in byte fields. Little-endian: the length word
// of E2h/E3h requests, the server file copy block and the archive log.
// Big-endian: the fields inside server requests and replies.
#pragma once

#include <cstdint>
#include <cstring>

#include "shell/transport.h"

inline void put16le(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void put32le(uint8_t* at, uint32_t value) {
  put16le(at, static_cast<uint16_t>(value));
  put16le(at + 2, static_cast<uint16_t>(value >> 16));
}

inline uint16_t get16le(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t get32le(const uint8_t* at) {
  return static_cast<uint32_t>(get16le(at)) | (static_cast<uint32_t>(get16le(at + 2)) << 16);
}

inline void put16be(uint8_t* at, uint16_t value) {
  const uint16_t wire = swap16(value);
  std::memcpy(at, &wire, 2);
}

inline void put32be(uint8_t* at, uint32_t value) {
  const uint32_t wire = swap32(value);
  std::memcpy(at, &wire, 4);
}

inline uint16_t get16be(const uint8_t* at) {
  uint16_t wire;
  std::memcpy(&wire, at, 2);
  return swap16(wire);
}

inline uint32_t get32be(const uint8_t* at) {
  uint32_t wire;
  std::memcpy(&wire, at, 4);
  return swap32(wire);
}
