// Text case: keys and summaries from one table; see QelTextCase.h.
// No state, no locks. Depends on json-c and the text case list.
#include "type/QelTextCase.h"

#include "type/QelEnumeration__private.h"
#include "type/list/QelList_QelTextCase.h"

const char *QelTextCase__moduleDetails =
    "{ \"title\" : \"Text Case\", \"description\" : \"Describes text casing styles.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelList_QelTextCase\" ] }";

static const QelEnumerationTable<QelTextCase, 4> QelTextCase__table = {
    {
        {QelTextCase_LowercaseAll, "lower", "Lowercase all"},
        {QelTextCase_UppercaseAll, "upper", "Uppercase all"},
        {QelTextCase_UppercaseFirstLetterWord, "word", "Uppercase first letter of each word"},
        {QelTextCase_UppercaseFirstLetterSentence, "sentence", "Uppercase first letter of each sentence"},
    },
    QelTextCase_UppercaseFirstLetterSentence,
};

QEL_ENUMERATION_CONTRACT(QelTextCase, QelTextCase__table)
QEL_ENUMERATION_ALLOWED_VALUES(QelTextCase, QelTextCase__table)
