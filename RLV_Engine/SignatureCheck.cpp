/*
 * Decides whether a downloaded file carries a valid signature from a pinned publisher. A file
 * starting with "MZ" must hold an embedded Authenticode signature whose certificate table closes
 * the file; WinVerifyTrust must accept the file, and the PKCS#7 blob is then checked again here.
 * Any other file needs a detached PKCS#7 signature, fetched from the download URL with ".p7s"
 * appended. Both paths end in CheckSignedMessage, which requires exactly one signer with a pinned
 * SHA-256 certificate thumbprint, verifies that signer's signature, and compares the signed
 * message-digest attribute with a fresh digest of the content. Any failure, including an
 * exception, yields false.
 */
#include "SignatureCheck.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "PublisherPins.h"
#include "Raii.h"
#include "UpdateActions.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Larger files are not programs of the suite (the download limit).
constexpr uint64_t kMaxImageSize = kMaxDownloadBytes;
// Cap on a downloaded .p7s file; ReadWholeFile refuses larger files before allocating.
constexpr uint64_t kMaxSignatureSize = 1024 * 1024;

// Each traits type gives raii::UniqueHandleT the empty value and release call for one crypto
// handle kind, so every early return frees what was acquired.
struct MsgTraits {
    using Type = HCRYPTMSG;
    static HCRYPTMSG invalid() noexcept { return nullptr; }
    static void close(HCRYPTMSG h) noexcept { ::CryptMsgClose(h); }
};
struct StoreTraits {
    using Type = HCERTSTORE;
    static HCERTSTORE invalid() noexcept { return nullptr; }
    static void close(HCERTSTORE h) noexcept { ::CertCloseStore(h, 0); }
};
struct CertTraits {
    using Type = PCCERT_CONTEXT;
    static PCCERT_CONTEXT invalid() noexcept { return nullptr; }
    static void close(PCCERT_CONTEXT h) noexcept { ::CertFreeCertificateContext(h); }
};
struct ProvTraits {
    using Type = HCRYPTPROV;
    static HCRYPTPROV invalid() noexcept { return 0; }
    static void close(HCRYPTPROV h) noexcept { ::CryptReleaseContext(h, 0); }
};
struct HashTraits {
    using Type = HCRYPTHASH;
    static HCRYPTHASH invalid() noexcept { return 0; }
    static void close(HCRYPTHASH h) noexcept { ::CryptDestroyHash(h); }
};
using Message = raii::UniqueHandleT<MsgTraits>;
using Store = raii::UniqueHandleT<StoreTraits>;
using Certificate = raii::UniqueHandleT<CertTraits>;
using Provider = raii::UniqueHandleT<ProvTraits>;
using Hash = raii::UniqueHandleT<HashTraits>;

using Bytes = std::vector<unsigned char>;

// Loads the whole file or fails. A file larger than limit is refused from its size alone, before
// any buffer is allocated. A read that returns 0 bytes before the expected size ends in false, so
// a file that shrinks while being read yields no partial data.
bool ReadWholeFile(const std::string& path, uint64_t limit, Bytes& data)
{
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > limit)
        return false;
    data.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD got = 0;
        // ReadFile takes a DWORD count, so the file is read in pieces of at most 1 MiB.
        const DWORD want = static_cast<DWORD>(data.size() - done < (1u << 20) ? data.size() - done : (1u << 20));
        if (!::ReadFile(file.get(), data.data() + done, want, &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

// One DER element at p: its tag, and its value's place. False for anything
// that is not a definite-length element inside [p, end).
bool ReadElement(const unsigned char*& p, const unsigned char* end, unsigned char& tag,
                 const unsigned char*& value, std::size_t& length)
{
    // At least a tag byte and a first length byte are needed.
    if (end - p < 2)
        return false;
    tag = *p++;
    std::size_t n = *p++;
    // In the long form, the low 7 bits count the length bytes, allowed from 1 to 4. A count of 0
    // is the indefinite form and is refused. For example, 0x82 0x01 0x00 gives a length of 256.
    if (n & 0x80) {
        const std::size_t bytes = n & 0x7F;
        if (bytes == 0 || bytes > 4 || static_cast<std::size_t>(end - p) < bytes)
            return false;
        n = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            n = (n << 8) | *p++;
    }
    // The value must fit inside the range, so a length that runs past end is refused before p
    // moves.
    if (static_cast<std::size_t>(end - p) < n)
        return false;
    value = p;
    length = n;
    // p ends just past the element, ready for the next sibling.
    p += n;
    return true;
}

// Steps into the element of the tag at p (its value becomes [p, end)).
bool Enter(const unsigned char*& p, const unsigned char*& end, unsigned char wantTag)
{
    unsigned char tag;
    const unsigned char* value;
    std::size_t length;
    if (!ReadElement(p, end, tag, value, length) || tag != wantTag)
        return false;
    // end is narrowed too, so later reads cannot go past this element; elements after it in the
    // outer range are no longer reachable through these pointers.
    p = value;
    end = value + length;
    return true;
}

bool Skip(const unsigned char*& p, const unsigned char* end, unsigned char wantTag)
{
    unsigned char tag;
    const unsigned char* value;
    std::size_t length;
    // Steps over one element, checking only its tag.
    return ReadElement(p, end, tag, value, length) && tag == wantTag;
}

// The value octets of the encapsulated content of a SignedData ContentInfo;
// false when there is none (a detached signature).
bool EncapsulatedContent(const Bytes& der, const unsigned char*& content, std::size_t& length)
{
    const unsigned char* p = der.data();
    const unsigned char* end = p + der.size();
    // Walks the ContentInfo SEQUENCE, its contentType OID and [0], then the SignedData SEQUENCE,
    // its version INTEGER and digestAlgorithms SET, then the encapContentInfo SEQUENCE, its OID
    // and its [0]. Without that last [0], Enter fails, which is how a detached signature is
    // recognised.
    if (!Enter(p, end, 0x30) || !Skip(p, end, 0x06) || !Enter(p, end, 0xA0) || !Enter(p, end, 0x30) ||
        !Skip(p, end, 0x02) || !Skip(p, end, 0x31) || !Enter(p, end, 0x30) || !Skip(p, end, 0x06) ||
        !Enter(p, end, 0xA0))
        return false;
    unsigned char tag;
    // The element inside [0] may have any tag. Only its value octets, without tag and length, are
    // returned; these are the bytes CheckSignedMessage digests.
    return ReadElement(p, end, tag, content, length);
}

bool Digest(ALG_ID algorithm, const unsigned char* data, std::size_t length, Bytes& digest)
{
    Provider provider;
    // A verify-only context with no key container; this provider type handles SHA-256 as well as
    // SHA-1.
    if (!::CryptAcquireContextA(provider.put(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return false;
    Hash hash;
    if (!::CryptCreateHash(provider.get(), algorithm, 0, 0, hash.put()))
        return false;
    while (length > 0) {
        // CryptHashData takes a DWORD length, so large inputs are fed in 1 GiB pieces.
        const DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        if (!::CryptHashData(hash.get(), data, piece, 0))
            return false;
        data += piece;
        length -= piece;
    }
    DWORD size = 0;
    DWORD sizeSize = sizeof size;
    // The size is queried first so the buffer fits the algorithm: 32 bytes for SHA-256, 20 for
    // SHA-1.
    if (!::CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeSize, 0) || size == 0)
        return false;
    digest.resize(size);
    return ::CryptGetHashParam(hash.get(), HP_HASHVAL, digest.data(), &size, 0) && size == digest.size();
}

std::string Hex(const Bytes& bytes)
{
    // Upper-case, two digits per byte: {0x0A, 0xFF} gives "0AFF", the form the pins are compared
    // in.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool GetParam(HCRYPTMSG msg, DWORD type, DWORD index, Bytes& data)
{
    DWORD size = 0;
    // The size is queried first; a parameter of zero size counts as failure.
    if (!::CryptMsgGetParam(msg, type, index, nullptr, &size) || size == 0)
        return false;
    data.resize(size);
    return ::CryptMsgGetParam(msg, type, index, data.data(), &size) != 0;
}

// The checks shared by embedded and detached signatures: the pinned signer,
// its signature over the signed attributes, and the signed digest of the
// content.
bool CheckSignedMessage(const Bytes& pkcs7, const unsigned char* content, std::size_t contentLength,
                        bool detached)
{
    // A detached message gets its content after the signature.
    Message msg(::CryptMsgOpenToDecode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr));
    // The whole blob goes in one final update, so the message is fully decoded before any
    // parameter is read.
    if (!msg || !::CryptMsgUpdate(msg.get(), pkcs7.data(), static_cast<DWORD>(pkcs7.size()), TRUE))
        return false;
    // Detached content follows in its own final update; content longer than 32 bits cannot be
    // passed and is refused.
    if (detached && (contentLength > 0xFFFFFFFFu ||
                     !::CryptMsgUpdate(msg.get(), content, static_cast<DWORD>(contentLength), TRUE)))
        return false;
    DWORD signers = 0;
    DWORD size = sizeof signers;
    // Exactly one signer is accepted; zero or several fail.
    if (!::CryptMsgGetParam(msg.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size) || signers != 1)
        return false;

    Bytes certInfo;
    if (!GetParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, certInfo))
        return false;
    // The store holds the certificates carried in the message; the signer is found there by the
    // issuer and serial number in certInfo.
    Store store(::CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg.get()));
    if (!store)
        return false;
    Certificate signer(::CertGetSubjectCertificateFromStore(store.get(), kEncoding,
                                                            reinterpret_cast<PCERT_INFO>(certInfo.data())));
    if (!signer)
        return false;
    Bytes thumbprint;
    // The pin is the SHA-256 of the signer certificate's whole DER encoding, in upper-case hex,
    // and it is checked before the signature itself.
    if (!Digest(CALG_SHA_256, signer.get()->pbCertEncoded, signer.get()->cbCertEncoded, thumbprint) ||
        !IsPinnedPublisher(Hex(thumbprint)))
        return false;
    // Verifies the signer's signature with the public key of the same pinned certificate.
    if (!::CryptMsgControl(msg.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, signer.get()->pCertInfo))
        return false;

    Bytes signerInfoData;
    if (!GetParam(msg.get(), CMSG_SIGNER_INFO_PARAM, 0, signerInfoData))
        return false;
    const auto* signerInfo = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerInfoData.data());
    const char* algorithmId = signerInfo->HashAlgorithm.pszObjId;
    ALG_ID algorithm;
    // Only SHA-256 and SHA-1 are recognised; any other digest algorithm fails.
    if (algorithmId && std::strcmp(algorithmId, szOID_NIST_sha256) == 0)
        algorithm = CALG_SHA_256;
    else if (algorithmId && std::strcmp(algorithmId, szOID_OIWSEC_sha1) == 0)
        algorithm = CALG_SHA1;
    else
        return false;

    // The message-digest attribute: an OCTET STRING.
    const CRYPT_ATTRIBUTES& attributes = signerInfo->AuthAttrs;
    const CRYPT_ATTR_BLOB* signedDigest = nullptr;
    for (DWORD i = 0; i < attributes.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = attributes.rgAttr[i];
        // Only single-valued message-digest attributes count, and finding a second one fails the
        // check, so the compared digest is unambiguous.
        if (a.pszObjId && std::strcmp(a.pszObjId, szOID_PKCS_9_MESSAGE_DIGEST) == 0 && a.cValue == 1) {
            if (signedDigest)
                return false;
            signedDigest = &a.rgValue[0];
        }
    }
    if (!signedDigest)
        return false;
    const unsigned char* p = signedDigest->pbData;
    const unsigned char* end = p + signedDigest->cbData;
    unsigned char tag;
    const unsigned char* value;
    std::size_t length;
    // The attribute value must be exactly one OCTET STRING with nothing after it.
    if (!ReadElement(p, end, tag, value, length) || tag != 0x04 || p != end)
        return false;
    Bytes own;
    // For an embedded signature, the content is what EncapsulatedContent found; for a detached
    // one, it is the file's bytes.
    if (!Digest(algorithm, content, contentLength, own))
        return false;
    return own.size() == length && std::memcmp(own.data(), value, length) == 0;
}

// The PKCS#7 blob of the image's certificate table; false without one.
bool EmbeddedSignature(const Bytes& image, Bytes& pkcs7)
{
    // Little-endian readers; callers check bounds before each read.
    auto read16 = [&](std::size_t at) -> uint32_t { return image[at] | (image[at + 1] << 8); };
    auto read32 = [&](std::size_t at) -> uint32_t {
        return image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) | (static_cast<uint32_t>(image[at + 3]) << 24);
    };
    // An image needs the 64-byte DOS header, whose offset 0x3C holds the position of the PE
    // signature.
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z')
        return false;
    const std::size_t pe = read32(0x3C);
    // The 4-byte PE signature and 20-byte file header must fit, and the optional header follows
    // them.
    if (pe > image.size() - 24 || std::memcmp(&image[pe], "PE\0\0", 4) != 0)
        return false;
    const std::size_t optional = pe + 24;
    if (optional + 2 > image.size())
        return false;
    const uint32_t magic = read16(optional);
    // Data directories start 112 bytes into a PE32+ optional header (magic 0x20B) and 96 bytes
    // into a PE32 one (0x10B); any other magic fails.
    const std::size_t directories = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
    if (directories == optional)
        return false;
    // Each directory entry is 8 bytes. For the security entry, the first word is a file offset and
    // the second is the table size.
    const std::size_t security = directories + IMAGE_DIRECTORY_ENTRY_SECURITY * 8;
    if (security + 8 > image.size())
        return false;
    const uint64_t offset = read32(security);
    const uint64_t size = read32(security + 4);
    // Values are widened to 64 bits, so offset + size cannot wrap.
    if (offset == 0 || size < 8 || offset + size > image.size())
        return false;
    // The certificate table ends the file, as strict Authenticode checking
    // wants: bytes after it lie outside both the image hash and the
    // signature. Only the table's own padding to 8 bytes may follow, zeros.
    const uint64_t tableEnd = offset + size;
    // For example, a table ending at 1001 may be followed only by padding up to 1008.
    const uint64_t padded = (tableEnd + 7) & ~static_cast<uint64_t>(7);
    if (image.size() != tableEnd && image.size() != padded)
        return false;

    // This is the first WIN_CERTIFICATE entry, with its length at +0, its type at +6 and the
    // signature from +8; only this entry is examined.
    const uint64_t length = read32(static_cast<std::size_t>(offset));
    const uint32_t type = read16(static_cast<std::size_t>(offset) + 6);
    if (length < 8 || length > size || type != WIN_CERT_TYPE_PKCS_SIGNED_DATA)
        return false;
    // One entry holding the signature alone: after the signature's DER only
    // zeros that pad the entry to 8 bytes (within the entry or the table),
    // nothing that the image hash and the signature both leave out.
    const unsigned char* p = image.data() + offset + 8;
    const unsigned char* entryEnd = image.data() + offset + length;
    unsigned char tag;
    const unsigned char* value;
    std::size_t valueLength;
    // The signature must be one SEQUENCE within the entry.
    if (!ReadElement(p, entryEnd, tag, value, valueLength) || tag != 0x30)
        return false;
    const uint64_t signatureEnd = static_cast<uint64_t>(p - image.data());
    // At most 7 bytes may follow the DER, and the loop below requires all of them to be zero.
    if (image.size() - signatureEnd >= 8)
        return false;
    for (uint64_t at = signatureEnd; at < image.size(); ++at) {
        if (image[static_cast<std::size_t>(at)] != 0)
            return false;
    }
    // Only the DER, from +8 to its end, is kept, without the padding.
    pkcs7.assign(image.begin() + static_cast<std::ptrdiff_t>(offset + 8), image.begin() + (p - image.data()));
    return true;
}

bool PlatformAcceptsImage(const std::string& path)
{
    // The path is converted with the ANSI code page, matching the A calls used elsewhere.
    std::vector<wchar_t> wide(path.size() + 1);
    if (::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), static_cast<int>(wide.size())) == 0)
        return false;
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wide.data();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // No revocation check and no UI; with WTD_STATEACTION_IGNORE, no state is left to close
    // afterwards.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_IGNORE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // Only a result of 0 counts as accepted.
    return ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data) == 0;
}

} // namespace

bool IsPinnedPublisher(const std::string& sha256Hex)
{
    // kPublisherPins ends with a null pointer. The match is exact and case-sensitive, so pins must
    // be written as Hex produces them.
    for (const char* const* pin = kPublisherPins; *pin; ++pin) {
        if (sha256Hex == *pin)
            return true;
    }
    return false;
}

bool IsPortableExecutable(const std::string& path)
{
    raii::FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    char head[2];
    DWORD got = 0;
    // Only the first two bytes are checked. A file that cannot be opened, or is shorter than 2
    // bytes, counts as not an image and takes the detached-signature path.
    return file && ::ReadFile(file.get(), head, 2, &got, nullptr) && got == 2 && head[0] == 'M' && head[1] == 'Z';
}

bool VerifySignedImage(const std::string& path)
{
    // Allocation failures and other exceptions become false.
    try {
        Bytes image, pkcs7;
        if (!ReadWholeFile(path, kMaxImageSize, image) || !EmbeddedSignature(image, pkcs7))
            return false;
        const unsigned char* content = nullptr;
        std::size_t length = 0;
        if (!EncapsulatedContent(pkcs7, content, length))
            return false;
        // The platform check runs first, and both it and the pinned check must pass.
        return PlatformAcceptsImage(path) && CheckSignedMessage(pkcs7, content, length, false);
    } catch (...) {
        return false;
    }
}

bool VerifyDetachedSignature(const std::string& path, const std::string& signature)
{
    try {
        Bytes data;
        // The signature text is taken as raw bytes.
        Bytes pkcs7(signature.size());
        if (!signature.empty())
            std::memcpy(pkcs7.data(), signature.data(), signature.size());
        const unsigned char* content = nullptr;
        std::size_t length = 0;
        // A signature that carries its own content is not a detached one.
        if (pkcs7.empty() || EncapsulatedContent(pkcs7, content, length) ||
            !ReadWholeFile(path, kMaxImageSize, data))
            return false;
        return CheckSignedMessage(pkcs7, data.data(), data.size(), true);
    } catch (...) {
        return false;
    }
}

bool VerifyDownload(const std::string& path, const std::string& url)
{
    // An image is judged by its embedded signature alone; no .p7s is fetched for it.
    if (IsPortableExecutable(path))
        return VerifySignedImage(path);
    const std::string folder = DownloadFolder();
    char name[MAX_PATH];
    // GetTempFileNameA with 0 creates a unique empty file in the download folder.
    if (folder.empty() || ::GetTempFileNameA(folder.c_str(), "av", 0, name) == 0)
        return false;
    Bytes signature;
    // The signature is fetched from the download URL with ".p7s" appended and read back under the
    // 1 MiB cap; the temporary file is then deleted whether or not the fetch worked.
    const bool fetched = HttpGet(url + ".p7s", name) > 0 && ReadWholeFile(name, kMaxSignatureSize, signature);
    ::DeleteFileA(name);
    return fetched &&
           VerifyDetachedSignature(path, std::string(reinterpret_cast<const char*>(signature.data()), signature.size()));
}
