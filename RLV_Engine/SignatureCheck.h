// Whether a downloaded file (or a custom library) may be put in place or
// loaded. A program or library (a PE image, known by its content) passes only
// when WinVerifyTrust accepts its embedded signature, the signer certificate's
// SHA-256 thumbprint is one of the publisher pins compiled in, the signature
// over the signed attributes holds for that certificate, and the signed
// message-digest attribute equals our own digest of the signed content. Any
// other file needs a detached PKCS#7 signature (fetched from its URL + ".p7s")
// with the same pin, signature and digest checks over the file's bytes.
#pragma once
#include <string>

bool IsPortableExecutable(const std::string& path);
bool VerifySignedImage(const std::string& path);
bool VerifyDetachedSignature(const std::string& path, const std::string& signature);
// The check of a download: the image check for PE files, else the detached
// signature fetched from url + ".p7s".
bool VerifyDownload(const std::string& path, const std::string& url);

// The pins in force (hex, upper case); the build decides them.
bool IsPinnedPublisher(const std::string& sha256Hex);
