// The status-code table, looked up by exact code. No state; any thread.
#include "QelOsStatus.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a status code into text in two stages: a scan of a constant table, then a formatter for
// codes the table lacks. Codes spelled as four letters in the table go through a compile-time
// packer, so they compare as plain integers like the numeric ones. The formatter undoes that
// packing, so an unlisted four-letter code still reads as letters. Either way the result is a heap
// copy, so callers free it without knowing which stage made it. The table's row count is fixed by
// an assertion at the end, which must change together with the rows.
const char *QelOsStatus__moduleDetails = "{ \"title\" : \"QelOsStatus\", \"dependencies\" : [ ] }";

namespace {

// Packs four characters into one integer, first character in the highest byte. The array reference
// of length 5 accepts just four characters plus the terminator, so a literal of another length
// does not compile. Being constexpr, it lets the table be built without code running at startup.
// For example "!buf" has the bytes 21 62 75 66 in hexadecimal and becomes 0x21627566, which is
// 560100710.
constexpr int32_t fourCharacters(const char (&text)[5])
{
    // Each character goes through unsigned char first, because a plain char may be signed and a
    // negative one would spread its sign bits over the higher bytes. Shifting in uint32_t keeps
    // the shift by 24 from overflowing a signed integer.
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(text[3])));
}

// One code and its sentence. Rows hold pointers to string literals, so the table owns no memory.
struct Row
{
    // Compared by plain equality, so negative, small positive and packed codes share one column.
    int32_t code;
    // Has static lifetime and must not reach a caller who frees it, which is why the lookup
    // returns a copy.
    const char *message;
};

// The order of rows does not affect which distinct code is found, since the lookup scans from the
// top; the groups are for readers. If a code were listed twice, the first row would win and the
// later one would never be seen. Gaps such as 1005 or -67038 are allowed and fall through to the
// formatter. Adding or removing a row means adjusting the count in the assertion below.
const Row statusTexts[] = {
    {0, "(no error)"},

    // Display services.
    {1000, "Failure."},
    {1001, "Illegal argument."},
    {1002, "Invalid connection."},
    {1003, "Invalid context."},
    {1004, "Cannot complete."},
    {1006, "Not implemented."},
    {1007, "Range check."},
    {1008, "Type check."},
    {1010, "Invalid operation."},
    {1011, "None available."},

    // Media devices and hardware.
    {fourCharacters("!buf"), "Not enough buffer space."},
    {fourCharacters("!dat"), "The data format is not supported by the device."},
    {fourCharacters("!dev"), "The device is not valid."},
    {fourCharacters("!hog"), "The requested operation can't be completed because the process doesn't have permission."},
    {fourCharacters("!obj"), "The object is not valid."},
    {fourCharacters("!siz"), "The size of the property data is wrong."},
    {fourCharacters("!str"), "The stream is not valid."},
    {fourCharacters("!stt"), "The object is not in a state that allows the operation."},
    {fourCharacters("deny"), "The operation was denied."},
    {fourCharacters("nope"), "The operation is not allowed."},
    {fourCharacters("run "), "The hardware is not ready for the operation."},
    {fourCharacters("stop"), "The function call requires that the hardware be running but it isn't."},
    {fourCharacters("unop"), "The operation is not supported."},
    {fourCharacters("what"), "An unspecified hardware error occurred."},
    {fourCharacters("who?"), "The object doesn't know about the property at the given address."},

    // Code signing.
    {-67072, "unimplemented code signing feature"},
    {-67071, "invalid object reference"},
    {-67070, "invalid or inappropriate flags"},
    {-67069, "a required argument was missing"},
    {-67068, "code object not found on disk"},
    {-67067, "guests cannot be located with these attributes"},
    {-67066, "invalid attribute values"},
    {-67065, "host has no guest with these attributes"},
    {-67064, "several guests match these attributes"},
    {-67063, "code identity has been invalidated"},
    {-67062, "code object is not signed at all"},
    {-67061, "invalid signature (code or signature have been modified)"},
    {-67060, "code cannot be read by the verifier"},
    {-67059, "unsupported signature type or version"},
    {-67058, "a required property list or resource is malformed"},
    {-67057, "resources are present but not sealed by the signature"},
    {-67056, "resources the signature requires are missing"},
    {-67055, "the sealed resource directory is invalid"},
    {-67054, "a sealed resource is missing or invalid"},
    {-67053, "invalid resource rules"},
    {-67052, "invalid or corrupted code requirements"},
    {-67051, "unsupported code requirement type or version"},
    {-67050, "code failed to satisfy specified code requirement(s)"},
    {-67049, "object file format unrecognised, invalid or unsuitable"},
    {-67048, "internal error in code signing"},
    {-67047, "code rejected its host"},
    {-67046, "code that is not a host was given a guest"},
    {-67045, "invalid or unsupported signature format"},
    {-67044, "host protocol violation: an absolute guest path is required"},
    {-67043, "host protocol violation: contradictory hosting modes"},
    {-67042, "host protocol violation: not allowed for a dedicated guest"},
    {-67041, "host protocol violation: proxy hosting is not engaged"},
    {-67040, "host protocol violation: invalid guest state change"},
    {-67039, "host protocol violation: not a guest of this host"},
    {-67037, "operation not supported for this kind of code"},
    {-67036, "signature too large to embed"},
    {-67035, "host protocol violation: invalid guest hash"},
    {-67034, "the code on disk does not match the running code"},
    {-67033, "permission to use a database was denied"},
    {-67032, "a database cannot be accessed"},
    {-67031, "host returned invalid or inconsistent guest attributes"},
    {-67030, "invalid information property list (list or signature have been modified)"},
    {-67029, "the code has no main executable"},
    {-67028, "bundle format unrecognised, invalid or unsuitable"},
    {-67027, "no matches for the search or update"},
    {-67026, "file created in a sandbox may not be opened or run"},
    {-67025, "the data given is out of date"},
    {-67024, "a system database or file is corrupt"},
    {-67023, "invalid resource directory (directory or signature have been modified)"},
    {-67022, "nested code is unsigned"},
    {-67021, "nested code is modified or invalid"},
    {-67020, "a monitor callback returned an invalid value"},
    {-67019, "the signing helper tool cannot be found or used"},
    {-67018, "the operation was vetoed"},
    {-67017, "library validation cannot be used with this architecture"},
    {-67016, "unsupported resource found"},
    {-67015, "a regular file was found where a bundle was expected"},
    {-67014, "unsealed contents in the bundle root"},
    {-67013, "resource envelope is obsolete (custom omit rules)"},
    {-67012, "a folder settings file may not be a symbolic link"},
    {-67011, "bundle format is ambiguous"},
    {-67010, "main executable failed strict validation"},
    {-67009, "embedded framework has a modified or invalid version"},
    {-67008, "unsealed contents in the root of an embedded framework"},
    {-67007, "resource envelope is obsolete (version 1 signature)"},
    {-67006, "operation was terminated by explicit cancellation"},

    // Application launching.
    {-10829, "Multiple sessions are not supported"},
    {-10828, "The classic environment is not available"},
    {-10827, "The executable is missing"},
    {-10826, "No permission to launch the application"},
    {-10825, "The application needs a newer system version"},
    {-10824, "No registration information was found"},
    {-10823, "The information cannot be set"},
    {-10822, "Communication with the launch server failed"},
    {-10821, "The application does not support the URL scheme"},
    {-10820, "The application does not claim the file type"},
    {-10819, "The item is not registered"},
    {-10818, "A launch of the application is already in progress"},
    {-10817, "The registration data is invalid"},
    {-10816, "The registration data is out of date"},
    {-10815, "The file type is unknown"},
    {-10814, "Application not found (e.g., no application claims the file)"},
    {-10813, "The requested data is not available"},
    {-10812, "The launch services are not initialised"},
    {-10811, "The item is not an application"},
    {-10810, "Unexpected internal error"},
    {-10666, "The application needs garbage collection, which is not supported"},
    {-10665, "The translation environment for the application is not available"},
    {-10664, "The application version is not compatible"},
    {-10663, "The attribute cannot be set"},
    {-10662, "The attribute was not found"},
    {-10661, "The executable has an incorrect format"},
    {-10660, "The app cannot be run when inside a Trash folder"},

    // Display links and pixel buffers.
    {-6692, "The operation should be tried again."},
    {-6691, "The pool attributes are not valid."},
    {-6690, "The pool could not allocate a buffer."},
    {-6689, "The allocation would exceed the pool's threshold."},
    {-6684, "The pixel buffer is not compatible with the requested graphics interface."},
    {-6683, "The pixel buffer is not compatible with OpenGL."},
    {-6682, "The pixel buffer attributes are not valid."},
    {-6681, "The buffer size is not valid."},
    {-6680, "The pixel format is not valid."},
    {-6673, "The CVDisplayLink has no output callback."},
    {-6672, "The CVDisplayLink has not been started."},
    {-6671, "The CVDisplayLink is already running."},
    {-6670, "A CVDisplayLink cannot be created for the given DisplayRef."},
    {-6663, "The operation is not supported."},
    {-6662, "Memory allocation failed."},
    {-6661, "At least one of the arguments passed in is not valid. Either out of range or the wrong type."},

    // Files.
    {-43, "File not found"},
    {-37, "Bad file name"},
};

}  // namespace

// Tries the table first, so a listed four-letter code gives its sentence and not its letters: the
// code packed from "stop" yields the sentence about running hardware. An unlisted code is judged
// by its four bytes, and 0 never gets that far because the table has a row for it.
extern "C" char *QelOsStatus_getText(int32_t code)
{
    // A linear scan is enough for a table this small, and it spares the rows from having to be
    // sorted.
    for (const Row &row : statusTexts)
        if (row.code == code)
            return strdup(row.message);

    // Twelve bytes fit the longest result exactly: "-2147483648" is 11 characters plus the
    // terminator. The quoted form needs 7, for four characters, two apostrophes and the
    // terminator.
    char *text = static_cast<char *>(calloc(12, 1));
    if (!text)
        return nullptr;
    // Splits the code from the highest byte down, the same order the packer uses, so the letters
    // come out as they were written. The shift is done on the unsigned value so that a negative
    // code is not sign-extended on the way. Bytes from 0x80 up become negative here, which the
    // next test relies on.
    signed char bytes[4] = {static_cast<signed char>(static_cast<uint32_t>(code) >> 24),
                            static_cast<signed char>(static_cast<uint32_t>(code) >> 16),
                            static_cast<signed char>(static_cast<uint32_t>(code) >> 8),
                            static_cast<signed char>(static_cast<uint32_t>(code))};
    bool printable = true;
    // The sign test must stand before isprint, which is undefined for negative values other than
    // EOF. One failing byte settles the matter for the whole code. For 1005, or 0x000003ED, the
    // first byte is 0 and not printable, so the text is "1005"; for -67038 the first byte is 0xFF,
    // read as -1, so it also ends up in decimal.
    for (signed char byte : bytes)
        printable = printable && byte >= 0 && isprint(byte);
    // A space counts as printable, so an unlisted code ending in a space keeps it inside the
    // apostrophes, where it can be seen.
    if (printable)
        snprintf(text, 12, "'%c%c%c%c'", bytes[0], bytes[1], bytes[2], bytes[3]);
    else
        snprintf(text, 12, "%d", code);
    return text;
}

// The table must hold exactly the codes the log messages are written for.
static_assert(sizeof(statusTexts) / sizeof(statusTexts[0]) == 137, "status table rows");
