#pragma once

#include <cstdint>
#include <functional>

#include "foundation/text/XStr.h"

class NTag;
class XMemBuffer;

// The built-in self test of the foundation library: a fixed sequence of checks over the
// wide string, number conversions, byte buffer, JSON parser, lists, path joining, folder
// search and dates. The checks pin the expected results that every file format and
// message of the system depends on, so a build that breaks one fails at once.
//
// Every check carries a fixed line number, which names it in failure messages and stays
// the same when the source around it changes.
//
// Beside it, the codec self test: decoder modules checked against test vectors (known
// files with a manifest of their decoded length and PCM digest) fetched from a
// test-vector server and cached in the program data folder. Every codec operation
// answers the empty text on success and otherwise the error message.
class SelfTest {
public:
    // A vector's manifest, and the same facts measured by DecodeFile. Zero and the empty
    // text mean "not given".
    struct Manifest {
        int64_t numSamples = 0;  // decoded sample frames
        int64_t lenMS = 0;       // decoded length in milliseconds
        XStr md5;                // 32 hex digits of the decoded PCM's MD5
    };

    // The settings value holding the test-vector server's base address (the vector's name
    // is appended to it as it stands, so it normally ends with '/'). There is no built-in
    // server: without the setting every download fails.
    static constexpr const wchar_t* kServerSettingHive = L"HKCU";
    static constexpr const wchar_t* kServerSettingKey = L"Software\\Lindqvar\\Kavora\\SelfTest";
    static constexpr const wchar_t* kServerSettingValue = L"TestVectorServer";
    // Only so much of a manifest is read; the rest of a longer file is ignored.
    static constexpr int kManifestBytes = 1023;

    // Sets the server address for this process, in place of the settings value (an empty
    // text goes back to the setting).
    static void SetTestVectorServer(const wchar_t* baseAddress);
    static XStr GetTestVectorServer();

    // Parses manifest text (UTF-8; at most the first kManifestBytes bytes count).
    static Manifest ParseManifest(const void* bytes, size_t length);

    // Copies the content at url into path. True only when the url opened and every byte
    // arrived and was written, as many as the server stated; after a failure the partial
    // file is removed.
    static bool Download(const wchar_t* url, const wchar_t* path);
    static XStr TestVectorURL(const wchar_t* name);
    static XStr TestVectorPath(const wchar_t* name);
    // The cached vector's local path, downloading it first when needed; empty on failure.
    static XStr FetchTestVector(const wchar_t* name);
    // The manifest ("<name without extension>.txt"); true when it gives a positive length.
    static bool ReadManifest(const wchar_t* vectorName, Manifest& manifest);

    // Decodes a file (or http/https URL) with the module chosen for decoderName and
    // measures length and PCM digest into result.
    static XStr DecodeFile(const wchar_t* path, const wchar_t* decoderName, Manifest& result);
    static XStr DecodeFile(const wchar_t* path, Manifest& result);
    static XStr DecodeAndCheck(const wchar_t* path, const wchar_t* decoderName, const Manifest& manifest);
    static XStr DecodeAndCheck(const wchar_t* path, const Manifest& manifest);
    static XStr RunVectorTest(const wchar_t* vectorName);
    // Opens the file for its tags only and fills tags from what the module returns.
    static XStr OpenDecoder(const wchar_t* path, const wchar_t* decoderName, NTag& tags);
    static XStr OpenDecoder(const wchar_t* path, NTag& tags);
    static XStr WriteTags(const wchar_t* path, const wchar_t* decoderName, const NTag& tags);
    static XStr WriteTags(const wchar_t* path, const NTag& tags);
    // Writes each tag set into a copy of the vector at scratchPath, reads it back and
    // compares, then checks that the audio still decodes as the manifest says.
    static XStr CompareTags(const wchar_t* vectorPath, const NTag* const* tagSets, int setCount,
                            const Manifest& manifest, const wchar_t* scratchPath);
    // The tag round trip of a vector: six tag sets, pictures where the format holds them.
    static XStr RunCodecTests(const wchar_t* vectorName);
    // Fetches an internet-radio directory's browse document (url: the server's base
    // address, "/Browse.ashx" is appended) and validates its type and XML header.
    static XStr CheckRadioDirectory(const wchar_t* serverAddress);

    // The extension with its '.' in upper case.
    static XStr FileExtensionUpper(const wchar_t* path);

    // Sees each check as it runs (its line number and whether it passed) and returns the
    // verdict that counts; for exercising the failure path.
    using CheckObserver = std::function<bool(int line, bool passed)>;

    // Runs every check in order; the first failure throws std::runtime_error (see
    // ReportFailure) and no later check runs.
    static void RunUtilityTests();
    static void RunUtilityTests(const CheckObserver& observer);

    // Throws std::runtime_error("Test failure: <expression> (line <line>)").
    [[noreturn]] static void ReportFailure(const char* expression, int line);
};
