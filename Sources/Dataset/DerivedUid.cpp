/*
 * Maps a UID to a replacement computed from its text alone. The namespace bytes and the text are
 * hashed into a 16-byte UUID, whose value is printed in decimal after "2.25.". One of two hashing
 * variants is compiled, BCrypt on Windows or the uuid library elsewhere, and both take the same
 * namespace, so they agree.
 */
#include "Dataset/DerivedUid.h"

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <bcrypt.h>
#else
#  include <uuid.h>
#endif

#include <cstdint>
#include <cstring>
#include <stdexcept>

// Changing a byte here changes the derived UIDs, so new copies would no longer link to those
// already given out.
const unsigned char derivedUidNamespace[16] = { 0x5b, 0x0f, 0x4c, 0x1e, 0x8a, 0x2d, 0x4e, 0x7b,
                                                0x9c, 0x36, 0x1f, 0x2a, 0x7d, 0x9e, 0x4b, 0x60 };

namespace
{
  typedef unsigned char Uuid[16];

#ifdef _WIN32
  // SHA-1 of the namespace and the name from the system's provider, with the
  // version and variant bits set as RFC 4122 4.3 says.
  void NameBasedUuid(Uuid uuid, const std::string& name)
  {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
    {
      throw std::runtime_error("The system's SHA-1 provider cannot be opened");
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    UCHAR digest[20];
    const bool hashed =
      BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(derivedUidNamespace), 16, 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(name.data())),
                                    static_cast<ULONG>(name.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0));
    // The hash goes before its provider, and both are released before the throw below.
    if (hash != nullptr)
    {
      BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!hashed)
    {
      throw std::runtime_error("The system's SHA-1 provider cannot hash a UID");
    }
    // SHA-1 gives 20 bytes; the UUID takes the first 16.
    std::memcpy(uuid, digest, 16);
    // Byte 6 gets 5 as its high digit (0xAB becomes 0x5B) and byte 8 gets 10 as its top bits (0xFF
    // becomes 0xBF).
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0F) | 0x50);
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3F) | 0x80);
  }
#else
  void NameBasedUuid(Uuid uuid, const std::string& name)
  {
    uuid_generate_sha1(uuid, derivedUidNamespace, name.data(), name.size());
  }
#endif


  // The UUID's 16 bytes, most significant first, as one decimal number.
  std::string Decimal(const Uuid uuid)
  {
    uint8_t number[16];
    std::memcpy(number, uuid, 16);
    std::string reversed;
    bool zero = false;
    // Long division by ten in base 256: each pass leaves the quotient in place and yields the
    // lowest digit left. Final bytes 1, 2 (258) give 8, then 5, then 2, hence the reversal. An
    // all-zero number still gives "0".
    while (!zero)
    {
      unsigned remainder = 0;
      zero = true;
      for (uint8_t& byte : number)
      {
        const unsigned value = remainder << 8 | byte;
        byte = static_cast<uint8_t>(value / 10);
        remainder = value % 10;
        zero = zero && byte == 0;
      }
      reversed.push_back(static_cast<char>('0' + remainder));
    }
    return std::string(reversed.rbegin(), reversed.rend());
  }
}


std::string DerivedUid(const std::string& original)
{
  Uuid uuid;
  NameBasedUuid(uuid, original);
  // 128 bits need at most 39 digits, so the result has at most 44 characters, within the 64 a UID
  // may have.
  return "2.25." + Decimal(uuid);
}
