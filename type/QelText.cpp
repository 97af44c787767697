// The text value and its UTF-16-unit operations on ICU; see QelText.h.
// Texts are immutable, so no locks. Pattern matching runs under a shared UTF-8 locale object made
// once; the calling thread's own locale is put back afterwards.
// Depends on the registry and log (support/heap), json-c, ICU (common and i18n), regex/fnmatch.
#include "type/QelText.h"

#include <ctype.h>
#include <fnmatch.h>
#include <locale.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "support/heap/QelHeap.h"
#include "type/QelText__private.h"
#include "type/list/QelList_QelInteger.h"
#include "type/list/QelList_QelText.h"

// Keeps a text as a NUL-terminated UTF-8 string whose memory is registered with free as its
// release function. Character work decodes it to an ICU UnicodeString, edits UTF-16 units there
// and encodes the result as a new text. Decoding refuses null and malformed bytes, and the public
// functions turn that refusal into their own empty, null, false or zero result. Equality, ordering
// and pattern search compare normalized forms, while wildcards and regular expressions hand the
// UTF-8 bytes to the C library. Positions in the public functions count from 1 and are turned into
// 0-based offsets inside. Plain char * results and returned arrays are malloc'd but not
// registered.
const char *QelText__moduleDetails =
    "{ \"title\" : \"Text\", \"description\" : \"A Unicode (UTF-8) text string.\", "
    "\"keywords\" : [ \"char *\", \"character\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"Carbon.framework\", \"QelInteger\", \"QelReal\", \"QelTextCase\", "
    "\"QelList_QelInteger\", \"QelList_QelText\", ] }";

using icu::UnicodeString;

// ---------------------------------------------------------------------------------------------
// Shared helpers (declared in QelText__private.h for the URL and time modules).

bool QelText__isValidUtf8(const char *bytes, size_t size)
{
    // ICU's decoder is strict (RFC 3629): no overlong forms, no surrogates, nothing above
    // U+10FFFF, and a sequence cut short is as invalid as a wrong byte.
    const uint8_t *s = (const uint8_t *)bytes;
    size_t i = 0;
    while (i < size)
    {
        // U8_NEXT moves i past the sequence it reads and sets c negative when the bytes are
        // ill-formed, so the loop needs no step of its own.
        UChar32 c;
        U8_NEXT(s, i, size, c);
        if (c < 0)
            return false;
    }
    return true;
}

// Null and malformed text both give false and leave out untouched. Checking first matters because
// fromUTF8 does not fail on bad bytes; it would put U+FFFD in their place and the caller would
// work on altered text.
bool QelText__toUnicode(const char *text, UnicodeString &out)
{
    if (!text)
        return false;
    size_t n = strlen(text);
    if (!QelText__isValidUtf8(text, n))
        return false;
    out = UnicodeString::fromUTF8(icu::StringPiece(text, (int32_t)n));
    return true;
}

// The string passes through c_str(), so a U+0000 inside it ends the resulting text there.
// toUTF8String writes an unpaired surrogate as U+FFFD, which keeps the output valid UTF-8.
QelText QelText__fromUnicode(const UnicodeString &string)
{
    std::string utf8;
    string.toUTF8String(utf8);
    return QelText_make(utf8.c_str());
}

// Takes over a block the caller allocated, without copying it. It must come from the malloc family
// because free is registered as its release function.
QelText QelText__registerMalloced(char *text)
{
    QelRegisterF(text, free, __FILE__, __LINE__, __func__, "text");
    return text;
}

std::string QelText__currentLocaleIdentifier()
{
    // The user's locale as the environment names it, in ICU's form ("tr_TR.UTF-8" → "tr_TR").
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    // The first variable that is set and not empty wins. Resetting value to null after an empty
    // one lets the test after the loop see "nothing found" even when the last variable was the
    // empty one.
    const char *value = nullptr;
    for (const char *name : names)
    {
        value = getenv(name);
        if (value && *value)
            break;
        value = nullptr;
    }
    // "C", "POSIX" and forms such as "C.UTF-8" name no language, so they share the fallback used
    // when nothing is set.
    if (!value || !strcmp(value, "C") || !strcmp(value, "POSIX") || !strncmp(value, "C.", 2))
        return "en_US_POSIX";
    std::string id(value);
    // Cuts at whichever comes first, the encoding or the modifier: "de_DE@euro" becomes "de_DE".
    size_t cut = id.find_first_of(".@");
    if (cut != std::string::npos)
        id.resize(cut);
    return id;
}

locale_t QelText__patternLocale()
{
    // Made once and never freed: a locale object may be in use by several threads at once.
    static locale_t locale;
    static std::once_flag once;
    // call_once makes threads that arrive together wait for one finished object. The choices are
    // tried in order, ending with a copy of the process's global locale when neither named locale
    // can be loaded.
    std::call_once(once, [] {
        locale = newlocale(LC_ALL_MASK, "en_US.UTF-8", (locale_t)0);
        if (!locale)
        {
            QEL_LOG("Warning: Couldn't load locale 'en_US.UTF-8'; matching patterns with 'C.UTF-8' instead.");
            locale = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
        }
        if (!locale)
            locale = duplocale(LC_GLOBAL_LOCALE);
    });
    return locale;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Comparison forms.

// Folds full-width and half-width forms to their ordinary forms, then puts the text into
// canonical decomposition, so canonically equivalent texts compare equal.
UnicodeString QelText__comparisonForm(const UnicodeString &s, bool foldWidth, bool foldCase)
{
    UErrorCode status = U_ZERO_ERROR;
    UnicodeString work;
    if (foldWidth)
    {
        const icu::Normalizer2 *nfkc = icu::Normalizer2::getNFKCInstance(status);
        for (int32_t i = 0; i < s.length();)
        {
            UChar32 c = s.char32At(i);
            // Only wide and narrow decompositions are applied: full-width "Ａ" becomes "A", while
            // other compatibility characters such as "²" or the "ﬁ" ligature stay distinct from
            // "2" and "fi".
            int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
            UnicodeString decomposition;
            if ((type == U_DT_WIDE || type == U_DT_NARROW) && U_SUCCESS(status) &&
                nfkc->getDecomposition(c, decomposition))
                work += decomposition;
            else
                work.append(c);
            // A code point above U+FFFF takes two units, so the step follows its width.
            i += U16_LENGTH(c);
        }
    }
    else
        work = s;
    if (foldCase)
        work.foldCase();
    // ICU calls do nothing when handed a status that already holds a failure, so an earlier NFKC
    // error is cleared to let the decomposition still run.
    status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return work;
    UnicodeString out = nfd->normalize(work, status);
    return U_SUCCESS(status) ? out : work;
}

bool QelText__isAscii(const char *s)
{
    for (; *s; ++s)
        if (*s & 0x80)
            return false;
    return true;
}

// -1, 0, 1 in code-unit order of the comparison forms; 2 when either is not valid UTF-8.
int QelText__compareForms(const QelText a, const QelText b, bool foldCase)
{
    // ASCII is its own comparison form (nothing to decompose, no full-width forms, case folding
    // is tolower), and sorting lists of texts compares often.
    if (QelText__isAscii(a) && QelText__isAscii(b))
    {
        // Bytes are read as unsigned and the terminator takes part as 0, so a prefix sorts first:
        // for "ab" and "abc" the third step compares 0 with 'c' and gives -1. Reaching 0 on both
        // sides means equal.
        const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
        for (;; ++p, ++q)
        {
            auto fold = [foldCase](int c) { return foldCase && c >= 'A' && c <= 'Z' ? c + 32 : c; };
            int x = fold(*p), y = fold(*q);
            if (x != y)
                return x < y ? -1 : 1;
            if (!x)
                return 0;
        }
    }
    UnicodeString ua, ub;
    // The value 2 is neither 0 nor -1, so callers testing for "equal" or "less" get false for
    // malformed text in either order.
    if (!QelText__toUnicode(a, ua) || !QelText__toUnicode(b, ub))
        return 2;
    UnicodeString fa = QelText__comparisonForm(ua, true, foldCase);
    UnicodeString fb = QelText__comparisonForm(ub, true, foldCase);
    // This is code-unit order, not a language's dictionary order: "Z" sorts before "a" unless case
    // is folded.
    int8_t r = fa.compare(fb);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Every position (0-based) where a piece of the pattern's length equals the pattern.
// stopAtFirst finds one only; fromIndex is where the search starts.
std::vector<int32_t> QelText__occurrences(const UnicodeString &text, const UnicodeString &pattern, int32_t fromIndex,
                                          bool stopAtFirst, bool foldCase, bool foldWidth = true)
{
    // Slides a window of the pattern's unit count one unit at a time, so hits may overlap: "aa" in
    // "aaa" is found at 0 and 1. An empty pattern finds nothing here; callers decide beforehand
    // what it means.
    std::vector<int32_t> found;
    int32_t n = text.length(), m = pattern.length();
    if (m == 0 || n < m)
        return found;
    auto ascii = [](const UnicodeString &u) {
        for (int32_t i = 0; i < u.length(); ++i)
            if (u.charAt(i) >= 0x80)
                return false;
        return true;
    };
    // Both sides must be ASCII for the direct comparison. With only one of them ASCII, full-width
    // "Ａ" in the text can still equal "A" in the pattern, which needs the comparison forms.
    if (ascii(text) && ascii(pattern))
    {
        auto unit = [foldCase](char16_t c) { return foldCase && c >= 'A' && c <= 'Z' ? (char16_t)(c + 32) : c; };
        for (int32_t i = fromIndex < 0 ? 0 : fromIndex; i + m <= n; ++i)
        {
            int32_t k = 0;
            while (k < m && unit(text.charAt(i + k)) == unit(pattern.charAt(k)))
                ++k;
            if (k == m)
            {
                found.push_back(i);
                if (stopAtFirst)
                    break;
            }
        }
        return found;
    }
    // The pattern's form is the same for every window, so it is built once; each window's form has
    // to be built anew.
    UnicodeString target = QelText__comparisonForm(pattern, foldWidth, foldCase);
    for (int32_t i = fromIndex < 0 ? 0 : fromIndex; i + m <= n; ++i)
    {
        UnicodeString piece(text, i, m);
        if (QelText__comparisonForm(piece, foldWidth, foldCase) == target)
        {
            found.push_back(i);
            if (stopAtFirst)
                break;
        }
    }
    return found;
}

bool QelText__piecesEqual(const UnicodeString &piece, const UnicodeString &pattern, bool foldCase)
{
    return QelText__comparisonForm(piece, true, foldCase) == QelText__comparisonForm(pattern, true, foldCase);
}

// Writes each run of adjacent repetition operators ("a+++", "b?*") as the one operator it
// amounts to. The C library's compiler doubles its work for every operator stacked on another,
// so a short pattern such as "a" followed by thirty "+" would take gigabytes; the meaning stays
// the same (any run holding "*", or both "+" and "?", repeats zero or more times).
std::string QelText__collapseRepeats(const char *pattern)
{
    std::string out;
    // Inside a bracket expression the operators are ordinary characters, so "[+*]" must come out
    // unchanged. This state is tested before the backslash too, since POSIX brackets treat a
    // backslash literally.
    bool inBracket = false;
    for (const char *p = pattern; *p; ++p)
    {
        if (inBracket)
        {
            out += *p;
            // A class such as "[:alpha:]" contains a "]" that does not close the bracket. It is
            // copied whole, and p is left on its final "]" so that the loop's step moves beyond
            // it.
            if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '='))
            {
                char close = p[1];
                const char *end = strstr(p + 2, close == ':' ? ":]" : (close == '.' ? ".]" : "=]"));
                if (end)
                {
                    out.append(p + 1, end + 2);
                    p = end + 1;
                }
            }
            else if (*p == ']')
                inBracket = false;
            continue;
        }
        // An escaped character is copied together with its backslash, so in "\++" the first "+"
        // stays a literal and only the second counts as an operator.
        if (*p == '\\' && p[1])
        {
            out += *p++;
            out += *p;
            continue;
        }
        if (*p == '[')
        {
            inBracket = true;
            out += *p;
            // A "]" directly after "[" or "[^" is a literal member, as in "[]+]". It is copied
            // here so that it does not end the bracket state.
            if (p[1] == '^')
                out += *++p;
            if (p[1] == ']')
                out += *++p;
            continue;
        }
        if (*p == '*' || *p == '+' || *p == '?')
        {
            bool star = false, plus = false, question = false;
            const char *q = p;
            for (; *q == '*' || *q == '+' || *q == '?'; ++q)
            {
                star |= *q == '*';
                plus |= *q == '+';
                question |= *q == '?';
            }
            // "+" alone and "?" alone stay as they are, while "+?" becomes "*", since one-or-more
            // made optional is zero-or-more. For "a+++" the run gives a single "+", and p is set
            // to the run's last character.
            out += (star || (plus && question)) ? '*' : (plus ? '+' : '?');
            p = q - 1;
            continue;
        }
        out += *p;
    }
    return out;
}

// Runs a pattern match under the shared UTF-8 locale and puts the thread's own locale back.
template <typename F> auto QelText__withPatternLocale(F &&f)
{
    // uselocale changes the calling thread only and returns what was in force before, which is
    // what gets put back. The callable must return a value, as its result is held until the locale
    // has been restored.
    locale_t previous = uselocale(QelText__patternLocale());
    auto result = f();
    uselocale(previous);
    return result;
}

icu::Locale QelText__currentLocale()
{
    return icu::Locale(QelText__currentLocaleIdentifier().c_str());
}

bool QelText__isBlank(const char *s)
{
    return !s || !*s;
}

// The 0-based first unit and the number of units of a 1-based (start, count) range in a text of
// length units: a start below 1 shortens the count by what lies before position 1. Computed in
// 128 bits so extreme starts and counts cannot overflow. False when nothing is left.
bool QelText__clampRange(int64_t start, int64_t count, int64_t length, int64_t *first, int64_t *units)
{
    // With start -1, count 5 and length 10, the two positions before 1 use up two of the count,
    // leaving 3 from position 1: first is 0 and units is 3. The outputs are written only when the
    // result is true.
    __int128 s = start, c = count;
    if (s < 1)
    {
        c -= 1 - s;
        s = 1;
    }
    if (c <= 0 || s > length)
        return false;
    __int128 end = s - 1 + c;
    if (end > length)
        end = length;
    *first = (int64_t)(s - 1);
    *units = (int64_t)(end - (s - 1));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Making.

QelText QelText_make(const char *text)
{
    char *copy = strdup(text ? text : "");
    QelRegisterF(copy, free, __FILE__, __LINE__, __func__, "text");
    return copy;
}

QelText QelText_makeWithMaxLength(const void *data, size_t maxBytes)
{
    // strnlen stops at a NUL or at maxBytes, so data need not be terminated. Null data or a zero
    // size gives an empty text, for which the single allocated byte holds the terminator. A cut in
    // the middle of a multi-byte sequence is not checked here.
    size_t n = (data && maxBytes) ? strnlen((const char *)data, maxBytes) : 0;
    char *text = (char *)malloc(n + 1);
    if (n)
        memcpy(text, data, n);
    text[n] = 0;
    QelRegisterF(text, free, __FILE__, __LINE__, __func__, "text");
    return text;
}

QelText QelText_makeFromCFString(const UnicodeString *string)
{
    if (!string)
        return nullptr;
    std::string utf8;
    string->toUTF8String(utf8);
    char *t = strdup(utf8.c_str());
    QelRegisterF(t, free, __FILE__, __LINE__, __func__, "t");
    return t;
}

QelText QelText_makeFromData(const unsigned char *data, unsigned long size)
{
    if (!data || !size)
        return nullptr;
    // Only the bytes before the first NUL are checked, and they are the same ones
    // makeWithMaxLength will copy. Malformed input gives null, which sets it apart from data that
    // starts with a NUL and gives an empty text.
    size_t n = strnlen((const char *)data, size);
    if (!QelText__isValidUtf8((const char *)data, n))
        return nullptr;
    return QelText_makeWithMaxLength(data, size);
}

QelText QelText_makeFromUtf32(const uint32_t *values, size_t count)
{
    if (!values || !count)
        return QelText_make("");
    UnicodeString s;
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t c = values[i];
        // One value that is a surrogate or lies above U+10FFFF turns the whole result into an
        // empty text; nothing is skipped or replaced.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return QelText_make("");
        s.append((UChar32)c);
    }
    return QelText__fromUnicode(s);
}

QelText QelText_makeFromMacRoman(const char *text)
{
    if (!text)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open("macintosh", &status);
    if (U_FAILURE(status))
        return nullptr;
    // ICU's default is to substitute bytes it cannot convert. The STOP callback reports them as an
    // error instead, so the function returns null rather than altered text.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    UnicodeString s(text, (int32_t)strlen(text), converter, status);
    // Closed before the outcome is tested, so the converter is released on failure as well as on
    // success.
    ucnv_close(converter);
    if (U_FAILURE(status) || s.isBogus())
        return nullptr;
    return QelText__fromUnicode(s);
}

// Formats twice, first to learn the length and then into a block of that size. The result is
// malloc'd and not registered, so it belongs to the caller.
char *QelText_formatv(const char *format, va_list args)
{
    va_list measure;
    // vsnprintf uses up the va_list it is given, so measuring works on a copy and leaves args for
    // the second pass.
    va_copy(measure, args);
    int n = vsnprintf(NULL, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return strdup("");
    char *out = (char *)malloc((size_t)n + 1);
    vsnprintf(out, (size_t)n + 1, format, args);
    return out;
}

char *QelText_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *out = QelText_formatv(format, args);
    va_end(args);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Contract.

QelText QelText_makeFromJson(struct json_object *js)
{
    // json-c reports a null object as the null type, so a null js also ends here. Numbers and
    // other JSON types are not converted to text.
    if (json_object_get_type(js) != json_type_string)
        return nullptr;
    // The string returned by json-c belongs to js and goes away with it, so the text needs its own
    // copy.
    return QelText_make(json_object_get_string(js));
}

struct json_object *QelText_getJson(const QelText value)
{
    return value ? json_object_new_string(value) : nullptr;
}

char *QelText_getSummary(const QelText value)
{
    if (QelText__isBlank(value))
        return strdup("<code>&#0;</code>");
    // Shortening comes before escaping, so the limit counts characters of the text and an entity
    // such as "&amp;" is never cut in half.
    QelText cut = QelText_truncateWithEllipsis(value, 1024, QelTextTruncation_End);
    // A text that already fits comes back as the same pointer. Only a newly made one is retained
    // here and released below, which leaves the caller's value alone.
    if (cut != value)
        QelRetain(cut);
    std::string escaped;
    for (const char *p = cut; *p; ++p)
    {
        if (*p == '&')
            escaped += "&amp;";
        else if (*p == '<')
            escaped += "&lt;";
        else
            escaped += *p;
    }
    if (cut != value)
        QelRelease(cut);
    return QelText_format("<code>%s</code>", escaped.c_str());
}

// Expects JSON, so a text has to be given with its quotes. Anything that does not parse to a JSON
// string gives null. The parsed object can be put right away because the text is a copy.
QelText QelText_makeFromString(const char *valueText)
{
    struct json_object *js = valueText ? json_tokener_parse(valueText) : nullptr;
    QelText t = QelText_makeFromJson(js);
    json_object_put(js);
    return t;
}

char *QelText_getString(const QelText value)
{
    struct json_object *js = QelText_getJson(value);
    // json-c writes a null object as "null", so a null value still gives a string, and
    // makeFromString reads that back as null. The string is owned by js and must be copied before
    // the put.
    char *s = strdup(json_object_to_json_string_ext(js, 0));
    json_object_put(js);
    return s;
}

void QelText_retain(QelText value)
{
    QelRetain(value);
}

void QelText_release(QelText value)
{
    QelRelease(value);
}

// ---------------------------------------------------------------------------------------------
// Measuring.

size_t QelText_length(const QelText text)
{
    UnicodeString u;
    if (!QelText__toUnicode(text, u))
        return 0;
    return (size_t)u.length();
}

size_t QelText_byteCount(const QelText text)
{
    return text ? strlen(text) : 0;
}

bool QelText_isEmpty(const QelText text)
{
    return !text || !*text;
}

bool QelText_isPopulated(const QelText text)
{
    return text && *text;
}

// ---------------------------------------------------------------------------------------------
// Comparing.

bool QelText_areEqual(const QelText a, const QelText b)
{
    // Covers two nulls as well as one text compared with itself; after this, a single null is
    // unequal to any text, even an empty one.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return QelText__compareForms(a, b, false) == 0;
}

bool QelText_isLessThan(const QelText a, const QelText b)
{
    // Null sorts after every text: a text is less than null, null is not less than a text, and two
    // nulls are not less than each other. The case-insensitive version keeps the same rule, so
    // both orders stay usable for sorting.
    if (!a || !b)
        return a && !b;
    return QelText__compareForms(a, b, false) == -1;
}

bool QelText_isLessThanCaseInsensitive(const QelText a, const QelText b)
{
    if (!a || !b)
        return a && !b;
    return QelText__compareForms(a, b, true) == -1;
}

namespace {
double QelText__readReal(const QelText text)
{
    // Null counts as 0, so in the numeric order it stands with zero rather than at the end as in
    // the other orders.
    if (!text)
        return 0;
    return QelReal_makeFromString(text);
}
}  // namespace

bool QelText_isLessThanNumeric(const QelText a, const QelText b)
{
    return QelText__readReal(a) < QelText__readReal(b);
}

bool QelText_compare(const QelText text, QelTextComparison comparison, const QelText pattern)
{
    // Case-insensitive compares fold case inside the comparison (and use the matchers' own
    // case-insensitive flags) rather than lowering text and pattern first: lowering a pattern
    // changes its meaning ("\S" would become "\s", "[^A-Z]" would become "[^a-z]").
    bool foldCase = !comparison.isCaseSensitive;
    switch (comparison.type)
    {
    case QelTextComparison_Equals: {
        if (text == pattern)
            return true;
        if (!text || !pattern)
            return false;
        return QelText__compareForms(text, pattern, foldCase) == 0;
    }
    case QelTextComparison_Contains: {
        // An empty or null pattern is contained in everything, even in a null text, so this comes
        // before decoding.
        if (QelText__isBlank(pattern))
            return true;
        UnicodeString t, p;
        if (!QelText__toUnicode(text, t) || !QelText__toUnicode(pattern, p))
            return false;
        return !QelText__occurrences(t, p, 0, true, foldCase).empty();
    }
    case QelTextComparison_BeginsWith:
    case QelTextComparison_EndsWith: {
        size_t patternLength = QelText_length(pattern);
        if (patternLength == 0)
            return true;
        UnicodeString t, p;
        if (!QelText__toUnicode(text, t) || !QelText__toUnicode(pattern, p))
            return false;
        int32_t n = t.length(), m = p.length();
        if (m > n)
            return false;
        // For an ending, the piece starts at n - m: ".txt" (4) in "report.txt" (10) compares the
        // units from offset 6. The earlier m > n test keeps this offset from going negative.
        int32_t start = comparison.type == QelTextComparison_BeginsWith ? 0 : n - m;
        return QelText__piecesEqual(UnicodeString(t, start, m), p, foldCase);
    }
    case QelTextComparison_MatchesWildcard: {
        // An empty pattern matches only an empty or null text, unlike Contains and BeginsWith,
        // where it matches everything.
        if (QelText__isBlank(pattern))
            return QelText__isBlank(text);
        const char *subject = text ? text : "";
        if (!QelText__isValidUtf8(subject, strlen(subject)) || !QelText__isValidUtf8(pattern, strlen(pattern)))
            return false;
        // Without FNM_PATHNAME or FNM_PERIOD, "*" also matches "/" and a leading dot. The pattern
        // has to cover the whole text, so "b" does not match "abc" but "*b*" does.
        int flags = foldCase ? FNM_CASEFOLD : 0;
        return QelText__withPatternLocale([&] { return fnmatch(pattern, subject, flags) != FNM_NOMATCH; });
    }
    case QelTextComparison_MatchesRegEx: {
        if (QelText__isBlank(pattern))
            return QelText__isBlank(text);
        const char *subject = text ? text : "";
        if (!QelText__isValidUtf8(subject, strlen(subject)) || !QelText__isValidUtf8(pattern, strlen(pattern)))
            return false;
        std::string simplified = QelText__collapseRepeats(pattern);
        // REG_NOSUB is enough because only a yes or no is wanted. The search is not anchored, so
        // "b" matches "abc" unless the pattern itself uses "^" and "$".
        int flags = REG_EXTENDED | REG_NOSUB | (foldCase ? REG_ICASE : 0);
        return QelText__withPatternLocale([&] {
            regex_t expression;
            int status = regcomp(&expression, simplified.c_str(), flags);
            // A pattern that does not compile is logged and counts as no match. regfree is left
            // for the path below, where the expression was compiled.
            if (status)
            {
                char message[256];
                regerror(status, &expression, message, sizeof message);
                QEL_LOG("Error compiling regular expression: %s", message);
                return false;
            }
            status = regexec(&expression, subject, 0, nullptr, 0);
            bool matched = false;
            if (status == 0)
                matched = true;
            else if (status != REG_NOMATCH)
            {
                char message[256];
                regerror(status, &expression, message, sizeof message);
                QEL_LOG("Error executing regular expression: %s", message);
            }
            regfree(&expression);
            return matched;
        });
    }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Searching.

size_t QelText_findFirstOccurrence(const QelText text, const QelText pattern, size_t startPosition)
{
    // An empty pattern is found at position 1, whatever the text and the start position; 0 means
    // not found.
    if (QelText__isBlank(pattern))
        return 1;
    UnicodeString t, p;
    if (!QelText__toUnicode(text, t) || !QelText__toUnicode(pattern, p))
        return 0;
    if (startPosition < 1)
        startPosition = 1;
    // Checked before the cast below, so the value passed on as int32_t lies within the text's
    // length.
    if (startPosition > (size_t)t.length())
        return 0;
    auto found = QelText__occurrences(t, p, (int32_t)startPosition - 1, true, false);
    return found.empty() ? 0 : (size_t)found[0] + 1;
}

size_t QelText_findLastOccurrence(const QelText text, const QelText pattern)
{
    // An empty pattern is found just past the end, the counterpart of position 1 in the forward
    // search.
    if (QelText__isBlank(pattern))
        return QelText_length(text) + 1;
    UnicodeString t, p;
    if (!QelText__toUnicode(text, t) || !QelText__toUnicode(pattern, p))
        return 0;
    int32_t n = t.length(), m = p.length();
    UnicodeString target = QelText__comparisonForm(p, true, false);
    // Walks backwards and stops at the first hit, which is the last occurrence. A pattern longer
    // than the text makes i start below 0, so the loop does not run and the result is 0.
    for (int32_t i = n - m; i >= 0; --i)
        if (QelText__comparisonForm(UnicodeString(t, i, m), true, false) == target)
            return (size_t)i + 1;
    return 0;
}

// Sets none to true when there was nothing to search: a blank or malformed argument, or a text
// shorter than the pattern. A search that ran without a hit leaves it false with no positions,
// which findOccurrences turns into an empty list instead of null.
static std::vector<size_t> QelText__findOccurrencePositions(const QelText text, const QelText pattern, bool *none)
{
    std::vector<size_t> positions;
    *none = true;
    if (QelText__isBlank(text) || QelText__isBlank(pattern))
        return positions;
    UnicodeString t, p;
    if (!QelText__toUnicode(text, t) || !QelText__toUnicode(pattern, p) || t.length() < p.length())
        return positions;
    *none = false;
    // Width folding is off here, so a full-width "Ａ" is not reported for "A", though
    // findFirstOccurrence does find it. Overlapping hits are all kept: "aa" in "aaa" gives 1 and
    // 2.
    for (int32_t i : QelText__occurrences(t, p, 0, false, false))
        positions.push_back((size_t)i + 1);
    return positions;
}

QelList_QelInteger QelText_findOccurrences(const QelText text, const QelText pattern)
{
    bool none;
    std::vector<size_t> positions = QelText__findOccurrencePositions(text, pattern, &none);
    if (none)
        return nullptr;
    QelList_QelInteger list = QelListCreate_QelInteger();
    for (size_t p : positions)
        QelListAppendValue_QelInteger(list, (QelInteger)p);
    return list;
}

// ---------------------------------------------------------------------------------------------
// Building.

QelText QelText_append(const QelText *texts, size_t count)
{
    if (!count || !texts)
        return nullptr;
    std::string joined;
    // Null and malformed entries are skipped, so the joined text stays valid UTF-8. If every entry
    // is skipped the result is an empty text; null is returned only for a null array or a zero
    // count.
    for (size_t i = 0; i < count; ++i)
        if (texts[i] && QelText__isValidUtf8(texts[i], strlen(texts[i])))
            joined += texts[i];
    return QelText_make(joined.c_str());
}

static QelText QelText__appendParts(const std::vector<QelText> &parts, const QelText separator, bool includeEmptyParts)
{
    if (parts.empty())
        return nullptr;
    std::string joined;
    // Records that a part was accepted, which joined cannot show when that part is empty. With ","
    // the parts "", "b" give ",b" if empty parts are included and "b" if not. When no part is
    // accepted the result is null.
    bool any = false;
    for (QelText part : parts)
    {
        bool empty = QelText__isBlank(part);
        if (empty && !includeEmptyParts)
            continue;
        if (any && separator)
            joined += separator;
        if (!empty)
            joined += part;
        any = true;
    }
    if (!any)
        return nullptr;
    return QelText_make(joined.c_str());
}

QelText QelText_appendWithSeparator(QelList_QelText texts, const QelText separator, bool includeEmptyParts)
{
    std::vector<QelText> parts;
    size_t n = QelListGetCount_QelText(texts);
    // List positions start at 1, so the loop runs through n itself.
    for (size_t i = 1; i <= n; ++i)
        parts.push_back(QelListGetValue_QelText(texts, i));
    return QelText__appendParts(parts, separator, includeEmptyParts);
}

QelText QelText_substring(const QelText text, int64_t start, int64_t count)
{
    UnicodeString u;
    if (!QelText__toUnicode(text, u))
        return QelText_make("");
    int64_t length = u.length();
    if (start > length)
        return QelText_make("");
    int64_t first, units;
    // For "hello", start 2 and count 3 give "ell", while start 0 and count 3 give "he", because
    // position 0 uses up one of the count.
    if (!QelText__clampRange(start, count, length, &first, &units))
        return QelText_make("");
    return QelText__fromUnicode(UnicodeString(u, (int32_t)first, (int32_t)units));
}

QelText QelText_truncateWithEllipsis(const QelText text, int64_t maxLength, QelTextTruncation where)
{
    if (!text)
        return QelText_make("");
    // A negative limit means no limit. Here and when the text is short enough or malformed, the
    // argument itself is returned, and getSummary relies on that pointer being the same.
    if (maxLength < 0)
        return text;
    UnicodeString u;
    if (!QelText__toUnicode(text, u) || u.length() <= maxLength)
        return text;
    // The ellipsis is added on top of maxLength, so a shortened text has maxLength + 1 units:
    // "abcdef" with 2 becomes "ab…", or "…ef" when the start is cut.
    UnicodeString cut;
    if (where == QelTextTruncation_End)
    {
        cut = UnicodeString(u, 0, (int32_t)maxLength);
        cut.append((UChar32)0x2026);
    }
    else
    {
        cut.append((UChar32)0x2026);
        cut += UnicodeString(u, u.length() - (int32_t)maxLength, (int32_t)maxLength);
    }
    return QelText__fromUnicode(cut);
}

QelText QelText_insert(const QelText text, int64_t position, const QelText insertion)
{
    // With one side null, the other is returned as it is, not copied.
    if (!insertion)
        return text;
    if (!text)
        return insertion;
    UnicodeString u, ins;
    QelText__toUnicode(text, u);
    QelText__toUnicode(insertion, ins);
    // The insertion goes in front of the given position: "X" at 3 in "abc" gives "abXc". Positions
    // below 1 mean the front and those past the end append, as 4 does here with "abcX".
    if (position <= 1)
        position = 1;
    if (position > u.length())
        position = u.length() + 1;
    u.insert((int32_t)position - 1, ins);
    return QelText__fromUnicode(u);
}

QelText QelText_removeAt(const QelText text, int64_t start, int64_t count)
{
    UnicodeString u;
    if (!QelText__toUnicode(text, u))
        return QelText_make(text && QelText__isValidUtf8(text, strlen(text)) ? text : "");
    int64_t length = u.length();
    // The range is clamped as in substring: start 0 and count 3 on "hello" remove two units and
    // leave "llo". A range that covers nothing gives a copy of the text.
    int64_t first, units;
    if (start > length || !QelText__clampRange(start, count, length, &first, &units))
        return QelText_make(text);
    u.remove((int32_t)first, (int32_t)units);
    return QelText__fromUnicode(u);
}

QelText QelText_replace(const QelText text, const QelText find, const QelText replacement)
{
    if (!text)
        return nullptr;
    UnicodeString t, f, r;
    if (!find || !QelText__toUnicode(text, t) || !QelText__toUnicode(find, f))
        return text;
    // An empty search text must stop here: it would match at every step and advance i by 0, so the
    // loop below would never end.
    if (f.isEmpty())
        return text;
    // A null replacement leaves r empty, so each match is simply removed.
    if (replacement)
        QelText__toUnicode(replacement, r);
    UnicodeString out;
    UnicodeString target = QelText__comparisonForm(f, false, false);
    int32_t n = t.length(), m = f.length(), i = 0;
    while (i < n)
    {
        // Goes left to right and jumps past each match, so matches do not overlap and inserted
        // text is not searched again: "aa" to "b" in "aaa" gives "ba". Canonically equivalent
        // pieces match, but width and case are not folded.
        if (i + m <= n && QelText__comparisonForm(UnicodeString(t, i, m), false, false) == target)
        {
            out += r;
            i += m;
        }
        else
        {
            // Copies one unit at a time; the two halves of a surrogate pair are appended one after
            // the other and so stay a pair.
            out.append(t.charAt(i));
            ++i;
        }
    }
    return QelText__fromUnicode(out);
}

QelText QelText_trim(const QelText text)
{
    if (!text)
        return nullptr;
    // A fixed ASCII set, independent of the locale. Bytes of multi-byte characters are all 0x80 or
    // above and cannot match, so trimming bytewise never cuts a character; a no-break space is
    // kept.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    const char *begin = text;
    while (*begin && isSpace(*begin))
        ++begin;
    // For a text of nothing but spaces, begin already stands on the terminator, so end equals
    // begin and the result is empty.
    const char *end = begin + strlen(begin);
    while (end > begin && isSpace(end[-1]))
        --end;
    return QelText_makeWithMaxLength(begin, (size_t)(end - begin));
}

QelText *QelText_split(const QelText text, const QelText separator, bool includeEmptyParts, size_t *count)
{
    UnicodeString t, s;
    if (!QelText__toUnicode(text, t) || !QelText__toUnicode(separator, s))
        return nullptr;
    std::vector<UnicodeString> parts;
    int32_t L = t.length(), S = s.length();
    // An empty separator splits the text into single UTF-16 units.
    if (S == 0)
    {
        for (int32_t i = 0; i < L; ++i)
            parts.emplace_back(t, i, 1);
    }
    else if (L > 0)
    {
        int32_t position = 0;
        bool lastEndsAtEnd = false;
        while (position < L)
        {
            // The separator is matched unit for unit, without the comparison forms used by the
            // searches.
            int32_t found = t.indexOf(s, position);
            int32_t partEnd = found < 0 ? L : found;
            UnicodeString part(t, position, partEnd - position);
            if (!part.isEmpty() || includeEmptyParts)
                parts.push_back(part);
            if (found < 0)
            {
                lastEndsAtEnd = false;
                break;
            }
            position = found + S;
            // With "a,b," the second separator is found at 3 and position becomes 4, the full
            // length, so the loop ends without seeing the empty part behind it. This flag lets it
            // be added afterwards, giving "a", "b" and "".
            lastEndsAtEnd = position == L;
        }
        if (includeEmptyParts && lastEndsAtEnd)
            parts.emplace_back();
    }
    // At least one slot is allocated because malloc(0) may return null, which here stands for a
    // null or malformed argument. An empty text therefore gives a non-null array with a count of
    // 0.
    QelText *out = (QelText *)malloc(sizeof(QelText) * (parts.size() ? parts.size() : 1));
    for (size_t i = 0; i < parts.size(); ++i)
        out[i] = QelText__fromUnicode(parts[i]);
    if (count)
        *count = parts.size();
    return out;
}

QelText QelText_changeCase(const QelText text, QelTextCase textCase)
{
    if (!text)
        return nullptr;

    if (textCase == QelTextCase_LowercaseAll)
    {
        bool ascii = true;
        for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
            if (*p & 0x80)
            {
                ascii = false;
                break;
            }
        // Plain ASCII keeps its length when lowered, so it is done bytewise without decoding. The
        // loop runs to i == n to copy the terminator as well.
        if (ascii)
        {
            size_t n = strlen(text);
            char *processedString = (char *)malloc(n + 1);
            for (size_t i = 0; i <= n; ++i)
                processedString[i] = (char)tolower((unsigned char)text[i]);
            QelRegisterF(processedString, free, __FILE__, __LINE__, __func__, "processedString");
            return processedString;
        }
    }

    UnicodeString s;
    if (!QelText__toUnicode(text, s))
        return QelText_make("");
    // The user's locale matters for case: under Turkish rules the capital of "i" is "İ".
    icu::Locale locale = QelText__currentLocale();
    switch (textCase)
    {
    case QelTextCase_LowercaseAll: s.toLower(locale); break;
    case QelTextCase_UppercaseAll: s.toUpper(locale); break;
    case QelTextCase_UppercaseFirstLetterWord: s.toTitle(nullptr, locale); break;
    case QelTextCase_UppercaseFirstLetterSentence: {
        s.toLower(locale);
        // The break iterator needs capitals to see where sentences start, so it runs on an
        // upper-cased copy. Upper-casing may change a character's length (ß → SS), so the copy
        // is built character by character with a map back to offsets in the lowered text.
        UnicodeString upper;
        // Holds, for each unit of upper, the offset in s of the character it came from, plus a
        // final entry for the end. For "ßa" upper is "SSA" and the map is 0, 0, 1, 2.
        std::vector<int32_t> toLowered;
        for (int32_t i = 0; i < s.length();)
        {
            UChar32 c = s.char32At(i);
            int32_t width = U16_LENGTH(c);
            UnicodeString one(s, i, width);
            one.toUpper(locale);
            for (int32_t k = 0; k < one.length(); ++k)
                toLowered.push_back(i);
            upper += one;
            i += width;
        }
        toLowered.push_back(s.length());

        UErrorCode status = U_ZERO_ERROR;
        icu::BreakIterator *sentences = icu::BreakIterator::createSentenceInstance(locale, status);
        // Without a break iterator the lowered text is returned with no capitals.
        if (U_FAILURE(status))
        {
            delete sentences;
            break;
        }
        sentences->setText(upper);
        std::vector<int32_t> starts;
        // The iterator also reports the end of the text as a boundary; no sentence starts there,
        // and reading a character at that offset would be meaningless.
        for (int32_t b = sentences->first(); b != icu::BreakIterator::DONE; b = sentences->next())
            if (b < upper.length())
                starts.push_back(toLowered[b]);
        delete sentences;

        // Back to front, so a capital of another length does not move the later starts.
        for (auto it = starts.rbegin(); it != starts.rend(); ++it)
        {
            int32_t at = *it;
            UChar32 c = s.char32At(at);
            int32_t width = U16_LENGTH(c);
            UnicodeString one(s, at, width);
            // Title case instead of upper case, so a starting "ß" becomes "Ss" and not "SS". This
            // adds a unit, which is why the later starts have to be handled first.
            one.toTitle(nullptr, locale, U_TITLECASE_NO_LOWERCASE);
            s.replace(at, width, one);
        }
        break;
    }
    default: break;
    }
    return QelText__fromUnicode(s);
}

uint32_t *QelText_getUtf32Values(const QelText text, size_t *count)
{
    UnicodeString u;
    // An empty text gives null and a count of 0, the same as null or malformed text.
    if (!QelText__toUnicode(text, u) || u.isEmpty())
    {
        if (count)
            *count = 0;
        return nullptr;
    }
    std::vector<uint32_t> values;
    for (int32_t i = 0; i < u.length();)
    {
        UChar32 c = u.char32At(i);
        values.push_back(U_IS_SURROGATE(c) ? '?' : (uint32_t)c);
        // Steps by one or two units so that a surrogate pair gives one value; the count can
        // therefore be lower than QelText_length.
        i += U16_LENGTH(c);
    }
    uint32_t *out = (uint32_t *)malloc(values.size() * sizeof(uint32_t));
    memcpy(out, values.data(), values.size() * sizeof(uint32_t));
    if (count)
        *count = values.size();
    return out;
}
