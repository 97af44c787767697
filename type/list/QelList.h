// The generic typed list: one template for every element type, and the macros that give each
// element type its C-style list functions (QelListCreate_QelReal, QelList_QelReal_getJson, ...).
// Leaves element JSON, summaries, comparison and reference counting to the element type's module.
// Takes no lock; a list must not be changed while another thread uses it. Reference counting of
// lists and elements goes through the registry (support/heap), JSON through json-c.
//
// Adding a list for an element type QelX (one small header and one source per element type):
//
//   // type/list/QelList_QelX.h
//   #pragma once
//   #include "type/QelX.h"
//   #include "type/list/QelList.h"
//   QEL_LIST_DECLARE(QelX)                 // QelX has no areEqual/isLessThan
//   QEL_LIST_DECLARE_COMPARABLE(QelX)      // QelX has both: adds Sort, RemoveDuplicates,
//                                          // QelList_QelX_areEqual and QelList_QelX_isLessThan
//
//   // type/list/QelList_QelX.cpp
//   #include "type/list/QelList_QelX.h"
//   QEL_LIST_DEFINE(QelX, QEL_LIST_NO_REFERENCES, QEL_LIST_NO_REFERENCES)
//   QEL_LIST_DEFINE_COMPARABLE(QelX, QelRetain, QelRelease)          // a retaining instance
//   QEL_LIST_DEFINE_COMPARABLE(QelX, QelX_retain, QelX_release)      // the element's own pair
//
// An element type with an interprocess form (QelX_getInterprocessJson: what another process can
// turn back into the value, such as a shared surface in place of a texture) gives its list one too
// with QEL_LIST_DECLARE_INTERPROCESS(QelX) and QEL_LIST_DEFINE_INTERPROCESS(QelX) beside the above.
//
// The second and third arguments are what the list calls to take and drop its reference on an
// element (a function or function-like macro taking one element); QEL_LIST_NO_REFERENCES stores
// and drops elements without any call. Use the same comparability in DECLARE and DEFINE.
// The element type's module must offer QelX_makeFromJson, QelX_getJson, QelX_getSummary (and
// QelX_areEqual, QelX_isLessThan for comparable lists); QelX must be trivially copyable, and an
// all-zero QelX must be a value its release accepts (expanding SetValue fills gaps with zeros).
//
// What QelListGetValue_QelX gives for a NULL or empty list is QelX_makeFromJson(NULL), made once
// per process and kept (retained once) for the life of the process, so reading an empty list of a
// heap type does not make a new value at every call. An element type whose default is a heap
// block can give the list another value to hand out instead, made once:
//   QEL_LIST_DEFINE_WITH_EMPTY_VALUE(QelX, retain, release, comparable, makeEmptyValueFunction)
// with comparable true or false.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <type_traits>

#include "support/heap/QelHeap.h"

// Declarations (in a list's header) ------------------------------------------------------------

#define QEL_LIST__DECLARE_COMMON(T)                                                                                    \
    struct QelList_##T##_struct;                                                                                       \
    typedef const struct QelList_##T##_struct *QelList_##T;                                                            \
    extern "C" {                                                                                                       \
    QelList_##T QelListCreate_##T(void);                                                                               \
    QelList_##T QelListCreateWithCount_##T(uint64_t count, T value);                                                   \
    QelList_##T QelListCopy_##T(QelList_##T list);                                                                     \
    QelList_##T QelList_##T##_makeFromJson(struct json_object *json);                                                  \
    QelList_##T QelList_##T##_makeFromString(const char *text);                                                        \
    uint64_t QelListGetCount_##T(QelList_##T list);                                                                    \
    T QelListGetValue_##T(QelList_##T list, uint64_t position);                                                        \
    T *QelListGetData_##T(QelList_##T list);                                                                           \
    struct json_object *QelList_##T##_getJson(QelList_##T list);                                                       \
    char *QelList_##T##_getString(QelList_##T list);                                                                   \
    char *QelList_##T##_getSummary(QelList_##T list);                                                                  \
    void QelListSetValue_##T(QelList_##T list, T value, uint64_t position, bool expandListIfNeeded);                   \
    void QelListAppendValue_##T(QelList_##T list, T value);                                                            \
    void QelListPrependValue_##T(QelList_##T list, T value);                                                           \
    void QelListInsertValue_##T(QelList_##T list, T value, uint64_t position);                                         \
    void QelListExchangeValues_##T(QelList_##T list, uint64_t position1, uint64_t position2);                          \
    void QelListReverse_##T(QelList_##T list);                                                                         \
    void QelListShuffle_##T(QelList_##T list, double chaos);                                                           \
    void QelListRemoveFirstValue_##T(QelList_##T list);                                                                \
    void QelListRemoveLastValue_##T(QelList_##T list);                                                                 \
    void QelListRemoveValue_##T(QelList_##T list, uint64_t position);                                                  \
    void QelListRemoveAll_##T(QelList_##T list);                                                                       \
    QelList_##T QelListSubset_##T(QelList_##T list, int64_t startIndex, int64_t itemCount);                            \
    void QelList_##T##_retain(QelList_##T list);                                                                       \
    void QelList_##T##_release(QelList_##T list);                                                                      \
    void QelListDestroy_##T(void *list);                                                                               \
    extern const char *QelList_##T##__moduleDetails;                                                                   \
    }                                                                                                                  \
    void QelListForeach_##T(QelList_##T list, const std::function<bool(T)> &callable);

// Belongs at file scope, since it opens an extern "C" block of its own and declares
// QelListForeach_T after it with C++ linkage. The handle it defines points to an incomplete
// struct, so users of the header can pass a list around but reach its storage only through the
// functions.
#define QEL_LIST_DECLARE(T) QEL_LIST__DECLARE_COMMON(T)

// Pairs with a DEFINE whose comparable argument is true. With false, the four functions added here
// would be declared but not defined, and the mismatch would show up only when a program that calls
// one of them is linked.
#define QEL_LIST_DECLARE_COMPARABLE(T)                                                                                 \
    QEL_LIST__DECLARE_COMMON(T)                                                                                        \
    extern "C" {                                                                                                       \
    void QelListSort_##T(QelList_##T list);                                                                            \
    QelList_##T QelListRemoveDuplicates_##T(QelList_##T list);                                                         \
    bool QelList_##T##_areEqual(QelList_##T a, QelList_##T b);                                                         \
    bool QelList_##T##_isLessThan(QelList_##T a, QelList_##T b);                                                       \
    }

// Uses the list's handle type, so it has to follow QEL_LIST_DECLARE or QEL_LIST_DECLARE_COMPARABLE
// for the same element type.
#define QEL_LIST_DECLARE_INTERPROCESS(T)                                                                               \
    extern "C" {                                                                                                       \
    struct json_object *QelList_##T##_getInterprocessJson(QelList_##T list);                                           \
    char *QelList_##T##_getInterprocessString(QelList_##T list);                                                       \
    }

// Still evaluates its argument, so the tag's retain and release wrappers compile without an unused
// parameter while making no call.
#define QEL_LIST_NO_REFERENCES(element) ((void)(element))

// The template (used by the DEFINE macros in each list's source) -------------------------------

// Growth stops here: a position or count beyond it is refused rather than attempted, so a stray
// huge position (a negative number passed in) cannot overflow the size arithmetic.
constexpr uint64_t QelList__maximumCount = UINT64_C(1) << 32;

// The growable array behind a list, with begin <= end <= reserveEnd. A new list has all three
// NULL, which reads as count 0 and capacity 0, so an empty list needs no array of its own.
template <typename T> struct QelListStorage
{
    T *begin;
    // One past the last element in use; the count is end - begin and is not stored anywhere else.
    T *end;
    // One past the last allocated slot. Slots from end up to here hold no elements and no
    // references, and their bytes are not to be read.
    T *reserveEnd;
};

// The list operations, without state of their own; Tag supplies the element type, its calls and
// the list's struct. Positions that callers pass are 1-based, while parameters called index and
// the array itself are 0-based. A list takes a reference on each element it is given to store and
// drops one on each element it removes; reordering moves bytes and touches no reference. Slots
// that setValue fills with zeros were not retained, yet they are released like the others.
template <typename Tag> struct QelListImpl
{
    using T = typename Tag::Element;
    using Object = typename Tag::Object;
    // realloc, memcpy and memmove below relocate elements as plain bytes, which C++ permits only
    // for such types.
    static_assert(std::is_trivially_copyable_v<T>, "list elements are stored and moved by value");

    // Public handles point to const, so even the functions that change a list receive a const
    // pointer, and this is the one place that casts it away. Writing through the result is valid
    // because make takes every list from calloc rather than from a const object. The list must not
    // be NULL; callers check that first, often by way of count.
    static QelListStorage<T> *storage(const Object *list)
    {
        return const_cast<QelListStorage<T> *>(static_cast<const QelListStorage<T> *>(list));
    }

    // A NULL list counts as empty. Many operations rely on this and test only the count before
    // they touch storage.
    static uint64_t count(const Object *list)
    {
        if (!list)
            return 0;
        const QelListStorage<T> *s = storage(list);
        return (uint64_t)(s->end - s->begin);
    }

    // Every new list starts here. The zeroed block is already a valid empty list, and registering
    // it hands Tag::destroy to the registry as the way to dispose of it. The line, function and
    // variable names are passed along as a record of where it was made.
    static Object *make(unsigned int line, const char *function, const char *variable)
    {
        Object *list = static_cast<Object *>(calloc(1, sizeof(Object)));
        QelRegisterF(list, Tag::destroy, Tag::file, line, function, variable);
        return list;
    }

    // Makes room for at least `wanted` elements; false (list unchanged) when that is refused.
    static bool reserve(QelListStorage<T> *s, uint64_t wanted)
    {
        // In elements, not bytes. A list that has never grown has capacity 0, and realloc on its
        // NULL begin then acts as malloc.
        uint64_t capacity = (uint64_t)(s->reserveEnd - s->begin);
        if (wanted <= capacity)
            return true;
        if (wanted > QelList__maximumCount)
        {
            QEL_LOG("Couldn't grow a list of %s to %llu elements (the most is %llu).", Tag::name,
                    (unsigned long long)wanted, (unsigned long long)QelList__maximumCount);
            return false;
        }
        // Grows by half, with at least 4 slots, so repeated appends cost constant time on average.
        // Appending one at a time gives capacities 4, 6, 9, 13 and so on.
        uint64_t grown = capacity < 4 ? 4 : capacity + capacity / 2;
        // A request beyond the usual step is met exactly: with capacity 4 and 100 wanted, the step
        // would give 6, so 100 is taken.
        if (grown < wanted)
            grown = wanted;
        // Near the limit the step of one half could pass the maximum even though wanted does not.
        // Capping it keeps wanted <= grown, because wanted was checked above.
        if (grown > QelList__maximumCount)
            grown = QelList__maximumCount;
        // Taken before realloc, since the old begin and end mean nothing once the block has moved.
        uint64_t used = (uint64_t)(s->end - s->begin);
        // The result goes to a local first. On failure realloc leaves the old block alone, and
        // begin must still point to it for the list to stay usable.
        T *array = static_cast<T *>(realloc(s->begin, (size_t)grown * sizeof(T)));
        if (!array)
        {
            QEL_LOG("Couldn't grow a list of %s to %llu elements: out of memory.", Tag::name,
                    (unsigned long long)wanted);
            return false;
        }
        // All three pointers are set again because the block may have moved. Any element pointer
        // taken before a call to reserve, including one from getData, may now dangle.
        s->begin = array;
        s->end = array + used;
        s->reserveEnd = array + grown;
        return true;
    }

    // One value per element type, made on the first read of an empty list. C++ runs the
    // initializer of a local static once even when several threads arrive together. Callers
    // receive the shared value itself, so with a heap type they must not change it.
    static T emptyValue()
    {
        static const T value = []() {
            T made = Tag::makeEmptyValue();
            Tag::retain(made);  // held for the process, so every empty read hands out the same one
            return made;
        }();
        return value;
    }

    static Object *create(unsigned int line, const char *function) { return make(line, function, "l"); }

    // Puts the same value in n slots and takes one reference per slot, so a heap element is shared
    // n times rather than duplicated. A count above the maximum gives NULL, while a failed
    // allocation gives an empty list.
    static Object *createWithCount(uint64_t n, T value, unsigned int line, const char *function)
    {
        if (n > QelList__maximumCount)
        {
            QEL_LOG("Couldn't make a list of %llu %s elements (the most is %llu).", (unsigned long long)n, Tag::name,
                    (unsigned long long)QelList__maximumCount);
            return nullptr;
        }
        Object *list = make(line, function, "l");
        QelListStorage<T> *s = storage(list);
        // A count of 0 skips the allocation; the loop then does nothing and end stays equal to
        // begin.
        if (n && !reserve(s, n))
            return list;
        for (uint64_t i = 0; i < n; ++i)
        {
            s->begin[i] = value;
            Tag::retain(value);
        }
        // Set after the slots are filled, so the count does not cover uninitialized memory at any
        // moment.
        s->end = s->begin + n;
        return list;
    }

    // Shared by copy and subset. The index first is 0-based, and the caller guarantees that first
    // + n does not pass the source's count. The new list shares heap elements with the old one and
    // takes its own reference on each. If room cannot be made, the result is an empty list rather
    // than NULL.
    static Object *copyRange(const Object *list, uint64_t first, uint64_t n, unsigned int line, const char *function)
    {
        Object *copy = make(line, function, "newList");
        QelListStorage<T> *d = storage(copy);
        if (n && reserve(d, n))
        {
            const T *source = storage(list)->begin + first;
            memcpy(static_cast<void *>(d->begin), source, (size_t)n * sizeof(T));
            d->end = d->begin + n;
            // The bytes copied above carry no references. Without this loop, destroying both lists
            // would release each element twice for one retain.
            for (uint64_t i = 0; i < n; ++i)
                Tag::retain(d->begin[i]);
        }
        return copy;
    }

    // NULL stays NULL, while an empty list gives a new empty list, so the two remain distinct
    // after copying.
    static Object *copy(const Object *list, unsigned int line, const char *function)
    {
        if (!list)
            return nullptr;
        return copyRange(list, 0, count(list), line, function);
    }

    // NULL JSON gives a NULL list and JSON of any other kind than an array gives an empty one.
    // Array entries go through the element's own makeFromJson in order and are appended, which
    // retains them. Entries the element type does not recognize are not skipped; whatever its
    // makeFromJson returns for them is stored, so positions match the array.
    static Object *makeFromJson(json_object *json, unsigned int line, const char *function)
    {
        if (!json)
            return nullptr;
        Object *list = make(line, function, "l");
        if (json_object_get_type(json) != json_type_array)
            return list;
        size_t n = json_object_array_length(json);
        for (size_t i = 0; i < n; ++i)
            append(list, Tag::makeFromJson(json_object_array_get_idx(json, i)));
        return list;
    }

    // Text that does not parse gives NULL, and so does the text "null", which json-c also
    // represents as NULL. The function passed in is the list's public makeFromJson, so the list is
    // registered under that name.
    static Object *makeFromString(const char *text, Object *(*fromJson)(json_object *))
    {
        if (!text)
            return nullptr;
        json_object *json = json_tokener_parse(text);
        if (!json)
            return nullptr;
        Object *list = fromJson(json);
        // Drops the parsed tree once the list has been built from it; fromJson does not take over
        // this reference.
        json_object_put(json);
        return list;
    }

    // Reads leniently: an out of range position is clamped to the nearest end. No reference is
    // taken for the caller, so a heap element that must outlive its place in the list has to be
    // retained by whoever keeps it.
    static T getValue(const Object *list, uint64_t position)
    {
        uint64_t n = count(list);
        if (n == 0)
            return emptyValue();
        // With 3 elements, positions 0 and 1 read index 0, position 3 reads index 2, and position
        // 9 also reads index 2. A negative number passed in arrives as a huge position and reads
        // the last element.
        uint64_t index = position == 0 ? 0 : (position > n ? n - 1 : position - 1);
        return storage(list)->begin[index];
    }

    // The live array, not a copy. It is valid until the list next grows or is destroyed, and it is
    // NULL for an empty list even if slots are still reserved.
    static T *getData(const Object *list) { return count(list) ? storage(list)->begin : nullptr; }

    // Calls in list order and stops at the first false. The array pointer and the count are read
    // once before the loop, so the callable must not add to or remove from this list: growth could
    // move the array and removal would leave stale slots in range.
    static void foreach (const Object *list, const std::function<bool(T)> &callable)
    {
        uint64_t n = count(list);
        if (!n)
            return;
        const T *first = storage(list)->begin;
        for (uint64_t i = 0; i < n; ++i)
            if (!callable(first[i]))
                break;
    }

    // A NULL list gives NULL, which prints as null, while an empty list gives an empty array.
    // makeFromJson turns each back into what it was.
    static json_object *getJson(const Object *list)
    {
        if (!list)
            return nullptr;
        json_object *array = json_object_new_array();
        uint64_t n = count(list);
        // Counts from 1 because getValue takes positions. The array takes ownership of each
        // element's JSON as it is added, so releasing the array releases them too.
        for (uint64_t i = 1; i <= n; ++i)
            json_object_array_add(array, Tag::getJson(getValue(list, i)));
        return array;
    }

    // Gives "null" for a NULL list and "[]" for an empty one. The caller frees the text.
    static char *getString(const Object *list)
    {
        json_object *json = getJson(list);
        // The text json-c returns is owned by the JSON object, so it has to be copied before the
        // object is put.
        char *text = strdup(json_object_to_json_string_ext(json, 0));
        json_object_put(json);
        return text;
    }

    // Unlike getJson, a NULL list gives an empty array: a receiving process reads the form as an
    // array of elements whatever this one holds.
    template <typename ElementForm> static json_object *getInterprocessJson(const Object *list, ElementForm elementForm)
    {
        // count gives 0 for NULL, so the loop is skipped and the array stays empty. elementForm
        // stands in place of Tag::getJson, which lets element types without an interprocess form
        // use the rest of the template.
        json_object *array = json_object_new_array();
        uint64_t n = count(list);
        for (uint64_t i = 1; i <= n; ++i)
            json_object_array_add(array, elementForm(getValue(list, i)));
        return array;
    }

    // The counterpart of getString for this form; a NULL list prints as "[]" here, not as "null".
    template <typename ElementForm> static char *getInterprocessString(const Object *list, ElementForm elementForm)
    {
        json_object *json = getInterprocessJson(list, elementForm);
        char *text = strdup(json_object_to_json_string_ext(json, 0));
        json_object_put(json);
        return text;
    }

    // An empty string also counts, since the loop finds nothing to object to. Tabs and line breaks
    // do not count as spaces.
    static bool isOnlySpaces(const char *s)
    {
        for (; *s; ++s)
            if (*s != ' ')
                return false;
        return true;
    }

    // Builds an HTML list that stays short for long lists. It stops after 20 items, or sooner once
    // the summaries shown add up to 401 bytes or more, and closes with an ellipsis item if
    // anything was left out. The caller frees the text.
    static char *getSummary(const Object *list)
    {
        uint64_t n = count(list);
        if (n == 0)
            return strdup("Empty list");
        std::string text = "List containing " + std::to_string(n) + " item" + (n == 1 ? "" : "s") + ": <ul>";
        uint64_t written = 0;
        uint64_t total = 0;
        for (uint64_t k = 1; k <= n; ++k)
        {
            char *s = Tag::getSummary(getValue(list, k));
            // An element summary may be NULL; it is then shown like a blank one.
            const char *shown = s ? s : "";
            // A blank summary gets a non-breaking space, so its item still shows as a line of its
            // own in the list.
            if (isOnlySpaces(shown))
                text += "<li>&nbsp;</li>";
            else
            {
                text += "<li>";
                text += shown;
                text += "</li>";
            }
            // Remembers how many items were shown, for the ellipsis test after the loop.
            written = k;
            // Measured before the free, because shown usually points into s. The length is in
            // bytes, so a character outside ASCII counts more than once.
            size_t length = strlen(shown);
            free(s);
            // Tested before the length limit. With 25 short items the loop ends at item 20, and 20
            // < 25 adds the ellipsis; a list of exactly 20 ends here too, but without one.
            if (k == n || k == 20)
                break;
            total += length;
            // The item that crosses the limit is still shown whole. With summaries of 100 bytes,
            // four make 400 and a fifth is written before the total of 500 stops the loop.
            if (total >= 401)
                break;
        }
        if (written < n)
            text += "<li>\u2026</li>";
        text += "</ul>";
        return strdup(text.c_str());
    }

    // Replaces an element, or with expand extends the list so that the position exists. Position 0
    // is taken as 1. Without expand, a position past the end replaces the last element, and an
    // empty list is left as it is.
    static void setValue(const Object *list, T value, uint64_t position, bool expand)
    {
        if (!list)
            return;
        QelListStorage<T> *s = storage(list);
        uint64_t n = count(list);
        uint64_t q = position < 1 ? 1 : position;
        if (expand && q > n)
        {
            // A refused growth returns before the value is retained or anything is written, so the
            // list and the references stay as they were.
            if (!reserve(s, q))
                return;
            // Setting position 5 in a list of 2 clears slots 3 to 5, then writes the value into
            // slot 5. Slots 3 and 4 remain all zero, and they are later released like any other
            // element.
            memset(static_cast<void *>(s->end), 0, (size_t)(q - n) * sizeof(T));
            s->end = s->begin + q;
            s->begin[q - 1] = value;
            Tag::retain(value);
            return;
        }
        if (n == 0)
            return;
        // Here n is at least 1, so the subtraction cannot wrap. With 3 elements, position 7
        // becomes index 2.
        uint64_t index = (q > n ? n : q) - 1;
        T old = s->begin[index];
        // Retained before the old element is released. If both are the same heap block and the
        // list holds its last reference, releasing first would free it just before it is stored
        // again.
        Tag::retain(value);
        s->begin[index] = value;
        Tag::release(old);
    }

    // The common path of append, prepend and insert. The list must not be NULL and index must be
    // at most the count. The value arrives by copy, so it may come from this same list even though
    // reserve can move the array.
    static void insertAt(const Object *list, T value, uint64_t index)
    {
        QelListStorage<T> *s = storage(list);
        uint64_t n = count(list);
        // Comes before the retain, so a refused insert leaves no reference behind without an
        // owner.
        if (!reserve(s, n + 1))
            return;
        Tag::retain(value);
        // Opens a gap of one slot. The ranges overlap, which memmove handles and memcpy would not.
        // For 4 elements and index 1, three elements move from index 1 to index 2; for an append
        // nothing moves.
        memmove(static_cast<void *>(s->begin + index + 1), s->begin + index, (size_t)(n - index) * sizeof(T));
        s->begin[index] = value;
        s->end = s->begin + n + 1;
    }

    // Takes a reference of its own and leaves the caller's alone. Its cost is constant on average,
    // against prepend, which shifts the whole list each time.
    static void append(const Object *list, T value)
    {
        if (list)
            insertAt(list, value, count(list));
    }

    static void prepend(const Object *list, T value)
    {
        if (list)
            insertAt(list, value, 0);
    }

    // The value ends up at the given position and the elements from there on move back by one.
    // Position 0 acts as 1, and any position past the end appends without filling a gap, unlike
    // setValue with expand.
    static void insert(const Object *list, T value, uint64_t position)
    {
        if (!list)
            return;
        uint64_t n = count(list);
        // In a list of 3, position 2 inserts at index 1, while position 4 or 50 takes the other
        // branch and appends at index 3.
        if (position <= n)
            insertAt(list, value, position < 1 ? 0 : position - 1);
        else
            insertAt(list, value, n);
    }

    // Swaps two elements without touching their references, since both stay in the list. Positions
    // out of range are clamped to the ends, so in a list of 3, exchanging 0 and 9 swaps the first
    // and the last.
    static void exchange(const Object *list, uint64_t position1, uint64_t position2)
    {
        uint64_t n = count(list);
        if (!n)
            return;
        // The same mapping as in getValue; n is known to be above 0 here, so n - 1 does not wrap.
        auto clamp = [n](uint64_t p) { return p == 0 ? 0 : (p > n ? n - 1 : p - 1); };
        uint64_t i = clamp(position1), j = clamp(position2);
        if (i == j)
            return;
        T *a = storage(list)->begin;
        T t = a[i];
        a[i] = a[j];
        a[j] = t;
    }

    static void reverse(const Object *list)
    {
        uint64_t n = count(list);
        // Also needed for an empty list, where n - 1 in the loop below would wrap around to a huge
        // index.
        if (n < 2)
            return;
        T *a = storage(list)->begin;
        // The two indexes meet in the middle. With 5 elements the pairs (0, 4) and (1, 3) are
        // swapped and index 2 stays in place.
        for (uint64_t i = 0, j = n - 1; i < j; ++i, --j)
        {
            T t = a[i];
            a[i] = a[j];
            a[j] = t;
        }
    }

    // A Fisher-Yates shuffle that can stop early. Each step draws the element for slot k from the
    // slots not yet settled, k to the end. chaos sets what share of the slots is settled this way:
    // 0 changes nothing and 1 covers the whole list. Elements are swapped, so none is lost or
    // doubled and no references change.
    static void shuffle(const Object *list, double chaos, int64_t (*randomBetween)(int64_t, int64_t))
    {
        uint64_t n = count(list);
        if (!n)
            return;
        // Only NaN differs from itself; it counts as 0. Other values are limited to the range 0 to
        // 1.
        double c = chaos != chaos ? 0 : (chaos < 0 ? 0 : (chaos > 1 ? 1 : chaos));
        double limit = (double)n * c;
        T *a = storage(list)->begin;
        // Fractions round up: with 10 elements and chaos 0.25 the limit is 2.5, so k takes 0, 1
        // and 2 and three swaps are made.
        for (uint64_t k = 0; (double)k < limit && k < n; ++k)
        {
            uint64_t j = (uint64_t)randomBetween((int64_t)k, (int64_t)(n - 1));
            // Keeps the index inside the array whatever the random function returns. A negative
            // result, cast to unsigned, is huge and ends up here as well.
            if (j >= n)
                j = n - 1;
            T t = a[k];
            a[k] = a[j];
            a[j] = t;
        }
    }

    // The common path of the removals. The index must be below the count: the length n - index - 1
    // would wrap otherwise. The reserved slots are kept, so a list does not give memory back as it
    // shrinks.
    static void removeAt(const Object *list, uint64_t index)
    {
        QelListStorage<T> *s = storage(list);
        uint64_t n = count(list);
        T old = s->begin[index];
        memmove(static_cast<void *>(s->begin + index), s->begin + index + 1, (size_t)(n - index - 1) * sizeof(T));
        s->end = s->begin + n - 1;
        // Released last, when the list is already closed up. If this frees the element and its
        // cleanup looks at the list, it finds a consistent array without it.
        Tag::release(old);
    }

    static void removeFirst(const Object *list)
    {
        if (count(list))
            removeAt(list, 0);
    }

    static void removeLast(const Object *list)
    {
        uint64_t n = count(list);
        if (n)
            removeAt(list, n - 1);
    }

    // Strict where getValue is lenient: position 0 and positions past the end do nothing, so a
    // stray position does not remove a neighbouring element.
    static void remove(const Object *list, uint64_t position)
    {
        uint64_t n = count(list);
        if (position >= 1 && position <= n)
            removeAt(list, position - 1);
    }

    // Goes from the back, so removeAt has nothing to shift and the whole takes linear time.
    // Removing from the front would shift the rest for each element. The array stays reserved for
    // reuse.
    static void removeAll(const Object *list)
    {
        while (count(list))
            removeLast(list);
    }

    // Copies the part of the range that lies inside the list, with start 1-based. The result is
    // NULL, not an empty list, when the source is NULL or empty or when nothing of the range falls
    // inside, which includes a length of 0 or less.
    static Object *subset(const Object *list, int64_t start, int64_t length, unsigned int line, const char *function)
    {
        uint64_t n = count(list);
        if (!n)
            return nullptr;
        // In 128 bits so that extreme starts and lengths cannot wrap around.
        __int128 first = start < 1 ? 1 : start;
        // Computed from the start as given, not from the clamped one, so positions before the list
        // use up part of the length. A start of -1 with length 4 covers -1 to 2 and gives the
        // first two elements. In a list of 5, start 4 with length 10 ends at 13, is cut to 5 and
        // gives elements 4 and 5.
        __int128 last = (__int128)start + (__int128)length - 1;
        if (last > (__int128)n)
            last = n;
        if (first > last)
            return nullptr;
        // Turns positions into a 0-based index and a count: first 4 and last 5 become index 3 and
        // 2 elements. Both now lie within the list, so the narrowing casts lose nothing.
        return copyRange(list, (uint64_t)(first - 1), (uint64_t)(last - first + 1), line, function);
    }

    // Heap sort: every index it touches is checked against the count, so an element order that is
    // not a strict weak order (NaN reals, invalid texts) gives some order but never strays out of
    // the array, as a quicksort's unguarded partition loops would.
    static void siftDown(T *a, uint64_t root, uint64_t n)
    {
        // Moves the element at root down until no child is greater, which restores a heap with the
        // largest element on top, provided both subtrees are heaps already. Elements from n onward
        // are not touched.
        for (;;)
        {
            // The children of index i sit at 2i + 1 and 2i + 2, so a root whose first child is at
            // or past n is a leaf.
            uint64_t child = 2 * root + 1;
            if (child >= n)
                return;
            // Picks the greater child, as the one that moves up has to be no less than its
            // sibling. The bound is tested first because the last parent may have only one child.
            if (child + 1 < n && Tag::isLessThan(a[child], a[child + 1]))
                ++child;
            // Equal elements stop here too, which saves swaps that would change nothing in the
            // order.
            if (!Tag::isLessThan(a[root], a[child]))
                return;
            T t = a[root];
            a[root] = a[child];
            a[child] = t;
            root = child;
        }
    }

    // Sorts in place and in ascending order by Tag::isLessThan, in n log n steps and without extra
    // memory. Equal elements may change their order relative to each other. References are
    // untouched.
    static void sort(const Object *list)
    {
        uint64_t n = count(list);
        if (n < 2)
            return;
        T *a = storage(list)->begin;
        // Builds the heap from the last parent back to index 0; the elements from n / 2 on are
        // leaves. The test reads i before lowering it, so the body sees n / 2 - 1 down to 0 and
        // the unsigned index is not used after wrapping. With 5 elements it sifts 1, then 0.
        for (uint64_t i = n / 2; i-- > 0;)
            siftDown(a, i, n);
        // Moves the largest remaining element behind the shrinking heap and repairs the rest. From
        // the heap 3, 1, 2 the first swap gives 2, 1 and then 3 in its final place; the second
        // gives 1, 2, 3.
        for (uint64_t end = n - 1; end > 0; --end)
        {
            T t = a[0];
            a[0] = a[end];
            a[end] = t;
            siftDown(a, 0, end);
        }
    }

    // Returns a new list with the first of each group of equal elements, in the original order;
    // the source is not changed. Each element is compared with all those kept so far, so the time
    // grows with the square of the count when few repeat. This needs areEqual but no order. A NULL
    // or empty source gives NULL.
    static Object *removeDuplicates(const Object *list, unsigned int line, const char *function)
    {
        uint64_t n = count(list);
        if (!n)
            return nullptr;
        Object *kept = make(line, function, "newList");
        QelListStorage<T> *d = storage(kept);
        const T *source = storage(list)->begin;
        for (uint64_t i = 0; i < n; ++i)
        {
            bool seen = false;
            // Starts again from d->begin for every element, since reserve in the previous round
            // may have moved the array.
            for (const T *k = d->begin; k != d->end; ++k)
                if (Tag::areEqual(source[i], *k))
                {
                    seen = true;
                    break;
                }
            // When room is refused the element is left out and the loop goes on, so the result can
            // be shorter but stays valid.
            if (seen || !reserve(d, count(kept) + 1))
                continue;
            *d->end++ = source[i];
        }
        // The elements were written as plain bytes above; here the new list takes its own
        // reference on each one it kept.
        for (const T *k = d->begin; k != d->end; ++k)
            Tag::retain(*k);
        return kept;
    }

    // Same count and equal elements in the same order. NULL equals only NULL, not an empty list.
    static bool areEqual(const Object *a, const Object *b)
    {
        // Covers two NULL lists, and skips the element comparison when both handles are the same
        // list. That list then equals itself even if it holds an element, such as a NaN, that its
        // type does not find equal to itself.
        if (a == b)
            return true;
        if (!a || !b || count(a) != count(b))
            return false;
        const T *x = storage(a)->begin, *y = storage(b)->begin;
        for (uint64_t i = 0, n = count(a); i < n; ++i)
            if (!Tag::areEqual(x[i], y[i]))
                return false;
        return true;
    }

    // Orders NULL before any list, then shorter lists before longer ones, and looks at elements
    // only when the counts match. So a list holding 9 comes before one holding 1, 1, unlike in
    // dictionary order.
    static bool isLessThan(const Object *a, const Object *b)
    {
        if (!a || !b)
            return !a && b;
        uint64_t na = count(a), nb = count(b);
        if (na != nb)
            return na < nb;
        const T *x = storage(a)->begin, *y = storage(b)->begin;
        for (uint64_t i = 0; i < na; ++i)
        {
            // The first pair that differs in either direction decides. Asking both ways avoids a
            // need for areEqual: neither less means equal for this order, and the loop goes on.
            if (Tag::isLessThan(x[i], y[i]))
                return true;
            if (Tag::isLessThan(y[i], x[i]))
                return false;
        }
        // No pair differed, so neither list is less. A strict order needs false here.
        return false;
    }

    // Given to the registry by make, through the tag, for disposing of the list. The elements are
    // released first while the array is still there, then the array is freed, then the list that
    // holds its pointer. A list that never grew has a NULL array, which free accepts.
    static void destroy(void *object)
    {
        if (!object)
            return;
        Object *list = static_cast<Object *>(object);
        removeAll(list);
        free(storage(list)->begin);
        free(list);
    }
};

// Shared by the shuffles of every list (QelInteger_random of the integer module).
extern "C" int64_t QelInteger_random(int64_t minimum, int64_t maximum);

// Definitions (in a list's source) -------------------------------------------------------------

#define QEL_LIST__STRINGIFY(x) #x

// Turns the template into the C-style functions of one element type. The struct derives from
// QelListStorage, which is what makes the cast in storage valid, and the tag in the unnamed
// namespace binds the template to the element's functions. __func__ tells the creating functions
// apart in the registry, while __LINE__ is the line where the macro is used and so is the same for
// all of them. It needs the list's DECLARE before it.
#define QEL_LIST__DEFINE_COMMON(T, RETAIN, RELEASE, COMPARABLE, MAKE_EMPTY)                                            \
    struct QelList_##T##_struct : QelListStorage<T>                                                                    \
    {};                                                                                                                \
    namespace {                                                                                                        \
    struct QelListTag_##T                                                                                              \
    {                                                                                                                  \
        using Element = T;                                                                                             \
        using Object = QelList_##T##_struct;                                                                           \
        static constexpr const char *file = "type/list/QelList_" #T;                                                   \
        static constexpr const char *name = #T;                                                                        \
        static void retain(T element) { RETAIN(element); }                                                             \
        static void release(T element) { RELEASE(element); }                                                           \
        static T makeFromJson(json_object *json) { return T##_makeFromJson(json); }                                    \
        static T makeEmptyValue() { return MAKE_EMPTY(); }                                                             \
        static json_object *getJson(T element) { return T##_getJson(element); }                                        \
        static char *getSummary(T element) { return T##_getSummary(element); }                                         \
        static void destroy(void *list) { QelListDestroy_##T(list); }                                                  \
        static bool areEqual(T a, T b) { return QEL_LIST__EQUAL_##COMPARABLE(T, a, b); }                               \
        static bool isLessThan(T a, T b) { return QEL_LIST__LESS_##COMPARABLE(T, a, b); }                              \
    };                                                                                                                 \
    using QelListOps_##T = QelListImpl<QelListTag_##T>;                                                                \
    }                                                                                                                  \
    extern "C" {                                                                                                       \
    QelList_##T QelListCreate_##T(void)                                                                                \
    {                                                                                                                  \
        return QelListOps_##T::create(__LINE__, __func__);                                                             \
    }                                                                                                                  \
    QelList_##T QelListCreateWithCount_##T(uint64_t count, T value)                                                    \
    {                                                                                                                  \
        return QelListOps_##T::createWithCount(count, value, __LINE__, __func__);                                      \
    }                                                                                                                  \
    QelList_##T QelListCopy_##T(QelList_##T list)                                                                      \
    {                                                                                                                  \
        return QelListOps_##T::copy(list, __LINE__, __func__);                                                         \
    }                                                                                                                  \
    QelList_##T QelList_##T##_makeFromJson(struct json_object *json)                                                   \
    {                                                                                                                  \
        return QelListOps_##T::makeFromJson(json, __LINE__, __func__);                                                 \
    }                                                                                                                  \
    QelList_##T QelList_##T##_makeFromString(const char *text)                                                         \
    {                                                                                                                  \
        return QelListOps_##T::makeFromString(text, [](json_object *json) {                                            \
            return const_cast<QelList_##T##_struct *>(QelList_##T##_makeFromJson(json));                               \
        });                                                                                                            \
    }                                                                                                                  \
    uint64_t QelListGetCount_##T(QelList_##T list)                                                                     \
    {                                                                                                                  \
        return QelListOps_##T::count(list);                                                                            \
    }                                                                                                                  \
    T QelListGetValue_##T(QelList_##T list, uint64_t position)                                                         \
    {                                                                                                                  \
        return QelListOps_##T::getValue(list, position);                                                               \
    }                                                                                                                  \
    T *QelListGetData_##T(QelList_##T list)                                                                            \
    {                                                                                                                  \
        return QelListOps_##T::getData(list);                                                                          \
    }                                                                                                                  \
    struct json_object *QelList_##T##_getJson(QelList_##T list)                                                        \
    {                                                                                                                  \
        return QelListOps_##T::getJson(list);                                                                          \
    }                                                                                                                  \
    char *QelList_##T##_getString(QelList_##T list)                                                                    \
    {                                                                                                                  \
        return QelListOps_##T::getString(list);                                                                        \
    }                                                                                                                  \
    char *QelList_##T##_getSummary(QelList_##T list)                                                                   \
    {                                                                                                                  \
        return QelListOps_##T::getSummary(list);                                                                       \
    }                                                                                                                  \
    void QelListSetValue_##T(QelList_##T list, T value, uint64_t position, bool expandListIfNeeded)                    \
    {                                                                                                                  \
        QelListOps_##T::setValue(list, value, position, expandListIfNeeded);                                           \
    }                                                                                                                  \
    void QelListAppendValue_##T(QelList_##T list, T value)                                                             \
    {                                                                                                                  \
        QelListOps_##T::append(list, value);                                                                           \
    }                                                                                                                  \
    void QelListPrependValue_##T(QelList_##T list, T value)                                                            \
    {                                                                                                                  \
        QelListOps_##T::prepend(list, value);                                                                          \
    }                                                                                                                  \
    void QelListInsertValue_##T(QelList_##T list, T value, uint64_t position)                                          \
    {                                                                                                                  \
        QelListOps_##T::insert(list, value, position);                                                                 \
    }                                                                                                                  \
    void QelListExchangeValues_##T(QelList_##T list, uint64_t position1, uint64_t position2)                           \
    {                                                                                                                  \
        QelListOps_##T::exchange(list, position1, position2);                                                          \
    }                                                                                                                  \
    void QelListReverse_##T(QelList_##T list)                                                                          \
    {                                                                                                                  \
        QelListOps_##T::reverse(list);                                                                                 \
    }                                                                                                                  \
    void QelListShuffle_##T(QelList_##T list, double chaos)                                                            \
    {                                                                                                                  \
        QelListOps_##T::shuffle(list, chaos, QelInteger_random);                                                       \
    }                                                                                                                  \
    void QelListRemoveFirstValue_##T(QelList_##T list)                                                                 \
    {                                                                                                                  \
        QelListOps_##T::removeFirst(list);                                                                             \
    }                                                                                                                  \
    void QelListRemoveLastValue_##T(QelList_##T list)                                                                  \
    {                                                                                                                  \
        QelListOps_##T::removeLast(list);                                                                              \
    }                                                                                                                  \
    void QelListRemoveValue_##T(QelList_##T list, uint64_t position)                                                   \
    {                                                                                                                  \
        QelListOps_##T::remove(list, position);                                                                        \
    }                                                                                                                  \
    void QelListRemoveAll_##T(QelList_##T list)                                                                        \
    {                                                                                                                  \
        QelListOps_##T::removeAll(list);                                                                               \
    }                                                                                                                  \
    QelList_##T QelListSubset_##T(QelList_##T list, int64_t startIndex, int64_t itemCount)                             \
    {                                                                                                                  \
        return QelListOps_##T::subset(list, startIndex, itemCount, __LINE__, __func__);                                \
    }                                                                                                                  \
    void QelList_##T##_retain(QelList_##T list)                                                                        \
    {                                                                                                                  \
        QelRetain(list);                                                                                               \
    }                                                                                                                  \
    void QelList_##T##_release(QelList_##T list)                                                                       \
    {                                                                                                                  \
        QelRelease(list);                                                                                              \
    }                                                                                                                  \
    void QelListDestroy_##T(void *list)                                                                                \
    {                                                                                                                  \
        QelListOps_##T::destroy(list);                                                                                 \
    }                                                                                                                  \
    const char *QelList_##T##__moduleDetails =                                                                         \
        "{ \"title\" : \"List of " #T " elements\", \"keywords\" : [ ], \"version\" : \"1.0.0\", "                     \
        "\"dependencies\" : [ \"QelInteger\", \"" #T "\" ] }";                                                         \
    }                                                                                                                  \
    void QelListForeach_##T(QelList_##T list, const std::function<bool(T)> &callable)                                  \
    {                                                                                                                  \
        QelListOps_##T::foreach (list, callable);                                                                      \
    }

// Chosen by pasting the word true or false onto the name, so the comparable argument must be
// written as exactly that word. These macros may stand after their use in QEL_LIST__DEFINE_COMMON,
// because they are looked up only when that macro is expanded.
#define QEL_LIST__EQUAL_true(T, a, b) T##_areEqual(a, b)
#define QEL_LIST__LESS_true(T, a, b) T##_isLessThan(a, b)
// The tag's areEqual and isLessThan are ordinary functions and are compiled for every list, so an
// element type without comparison needs a body that names neither of its functions. The casts use
// both arguments, and the false result goes unused because no comparing function is generated for
// such a list.
#define QEL_LIST__EQUAL_false(T, a, b) ((void)(a), (void)(b), false)
#define QEL_LIST__LESS_false(T, a, b) ((void)(a), (void)(b), false)

// Must come after QEL_LIST__DEFINE_COMMON for the same type, which defines QelListOps_T. The
// template's sort, removeDuplicates, areEqual and isLessThan are compiled only where something
// calls them, and that is here.
#define QEL_LIST__COMPARABLE_OPS(T)                                                                                    \
    extern "C" {                                                                                                       \
    void QelListSort_##T(QelList_##T list)                                                                             \
    {                                                                                                                  \
        QelListOps_##T::sort(list);                                                                                    \
    }                                                                                                                  \
    QelList_##T QelListRemoveDuplicates_##T(QelList_##T list)                                                          \
    {                                                                                                                  \
        return QelListOps_##T::removeDuplicates(list, __LINE__, __func__);                                             \
    }                                                                                                                  \
    bool QelList_##T##_areEqual(QelList_##T a, QelList_##T b)                                                          \
    {                                                                                                                  \
        return QelListOps_##T::areEqual(a, b);                                                                         \
    }                                                                                                                  \
    bool QelList_##T##_isLessThan(QelList_##T a, QelList_##T b)                                                        \
    {                                                                                                                  \
        return QelListOps_##T::isLessThan(a, b);                                                                       \
    }                                                                                                                  \
    }

// This pair decides whether the comparing functions exist at all: the true form forwards to the
// definitions above, and the false form expands to nothing.
#define QEL_LIST__COMPARABLE_OPS_true(T) QEL_LIST__COMPARABLE_OPS(T)
#define QEL_LIST__COMPARABLE_OPS_false(T)

// After the list's DEFINE, in a source that sees T##_getInterprocessJson.
#define QEL_LIST_DEFINE_INTERPROCESS(T)                                                                                \
    extern "C" {                                                                                                       \
    struct json_object *QelList_##T##_getInterprocessJson(QelList_##T list)                                            \
    {                                                                                                                  \
        return QelListOps_##T::getInterprocessJson(list, T##_getInterprocessJson);                                     \
    }                                                                                                                  \
    char *QelList_##T##_getInterprocessString(QelList_##T list)                                                        \
    {                                                                                                                  \
        return QelListOps_##T::getInterprocessString(list, T##_getInterprocessJson);                                   \
    }                                                                                                                  \
    }

// A lambda rather than a function name, so the DEFINE macros can treat it like a named function:
// MAKE_EMPTY() puts the call parentheses right after it. Its text has no comma outside
// parentheses, which would split it into two macro arguments.
#define QEL_LIST__DEFAULT_EMPTY(T) [] { return T##_makeFromJson(nullptr); }

// The full form, which the two shorter ones below fill in. MAKE_EMPTY is a function without
// arguments that returns an element; emptyValue calls it at most once and retains the result, so
// it need not retain the value for the list.
#define QEL_LIST_DEFINE_WITH_EMPTY_VALUE(T, RETAIN, RELEASE, COMPARABLE, MAKE_EMPTY)                                   \
    QEL_LIST__DEFINE_COMMON(T, RETAIN, RELEASE, COMPARABLE, MAKE_EMPTY)                                                \
    QEL_LIST__COMPARABLE_OPS_##COMPARABLE(T)

// Passes false, so the element type needs no areEqual or isLessThan, and the empty value comes
// from its makeFromJson with NULL.
#define QEL_LIST_DEFINE(T, RETAIN, RELEASE)                                                                            \
    QEL_LIST_DEFINE_WITH_EMPTY_VALUE(T, RETAIN, RELEASE, false, QEL_LIST__DEFAULT_EMPTY(T))

// Passes true, so T_areEqual and T_isLessThan must be declared where this is used. Sorting relies
// on the second and duplicate removal on the first, so the two should agree on which elements are
// the same.
#define QEL_LIST_DEFINE_COMPARABLE(T, RETAIN, RELEASE)                                                                 \
    QEL_LIST_DEFINE_WITH_EMPTY_VALUE(T, RETAIN, RELEASE, true, QEL_LIST__DEFAULT_EMPTY(T))
