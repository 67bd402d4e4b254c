// The codes of the requests to the shell and the file servers, by name, for
// tests that build requests, answer them or look at recorded ones: the shell
// services, their subfunctions (request byte 2), the Macintosh file function
// and its subfunctions, the completion codes the tests answer with, and the
// file attribute bits the system has no name for.
#pragma once

#include <cstdint>

namespace request_code {

// Shell services.
constexpr uint8_t kDirectoryService = 0xE2;
constexpr uint8_t kFileService = 0xE3;
// The file-server function of the Macintosh file services.
constexpr uint8_t kMacFunction = 0x23;

// Directory service subfunctions.
constexpr uint8_t kScanDirectory = 0x02;
constexpr uint8_t kEffectiveRights = 0x03;
constexpr uint8_t kVolumeNumber = 0x05;
constexpr uint8_t kCreateDirectory = 0x0A;
constexpr uint8_t kAllocPermanentHandle = 0x12;
constexpr uint8_t kAllocTemporaryHandle = 0x13;
constexpr uint8_t kDeallocHandle = 0x14;
constexpr uint8_t kVolumeInfo = 0x15;

// File service subfunctions.
constexpr uint8_t kScanFileInfo = 0x0F;
constexpr uint8_t kSetFileInfo = 0x10;
constexpr uint8_t kConnectionInfo = 0x16;
constexpr uint8_t kReadPropertyValue = 0x3D;

// Macintosh file service subfunctions.
constexpr uint8_t kMacCreateFile = 0x02;
constexpr uint8_t kMacFileInfo = 0x05;
constexpr uint8_t kMacOpenFork = 0x08;
constexpr uint8_t kMacEntryId = 0x0C;
constexpr uint8_t kMacHostPath = 0x10;
constexpr uint8_t kMacCreateByHostName = 0x11;

}  // namespace request_code

// Completion codes a test answers a request with.
namespace completion_code {

constexpr uint8_t kServerCopyFailed = 0x01;
constexpr uint8_t kNoSuchVolume = 0x98;  // also what a refused rights request answers
constexpr uint8_t kInvalidPath = 0x9C;
constexpr uint8_t kNoSuchObject = 0xFC;

}  // namespace completion_code

namespace file_attribute {

constexpr uint8_t kReadOnly = 0x01;

}  // namespace file_attribute
