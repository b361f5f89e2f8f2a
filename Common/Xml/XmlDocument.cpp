// CXmlDocument: model, construction, element storage, result report.
#include "XmlDocument.h"

#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// CElementArray

CElementArray::~CElementArray() { Clear(); }

// Frees every slot of the segment table up to capacity_ (the unused slots are null), then leaves
// the array empty so that a later Grow rebuilds the table from nothing.
void CElementArray::Clear()
{
    if (segments_) {
        for (int32_t s = 0; s < capacity_; ++s)
            std::free(segments_[s]);
        delete[] segments_;
    }
    segments_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

// Every segment before the last is full, and the last one holds the rest. For example, with size_
// 70000 the last segment is 69999 >> 16 = 1, segment 0 holds 65536 records and segment 1 holds
// 70000 - 65536 = 4464.
int32_t CElementArray::SegmentRecords(int32_t s) const
{
    if (size_ == 0 || s < 0)
        return 0;
    int32_t last = (size_ - 1) >> kSegmentShift;
    if (s < last)
        return kSegmentSize;
    if (s == last)
        return size_ - last * kSegmentSize;
    return 0;
}

// One call adds at most one segment past the current last one, so a large n is cut short and
// callers may need to call again. For example, with size_ 10 and n 200000: L = 0 and T = 3, so n
// becomes 2 * 65536 = 131072 and T becomes 1.
void CElementArray::Grow(int32_t n)
{
    if (n <= size_)
        return;
    int32_t L = size_ == 0 ? 0 : (size_ - 1) >> kSegmentShift;
    int32_t T = (n - 1) >> kSegmentShift;
    if (T > L + 1) {
        n = (L + 2) * kSegmentSize;
        T = L + 1;
    }
    // Only the pointer table is rebuilt, with room for 2T+4 segments. Existing segment pointers
    // carry over, new slots start null, and the records themselves stay where they are.
    if (capacity_ <= T) {
        int32_t newCapacity = 2 * T + 4;
        ElementRecord** table = new ElementRecord*[newCapacity];
        for (int32_t i = 0; i < newCapacity; ++i)
            table[i] = i < capacity_ ? segments_[i] : nullptr;
        delete[] segments_;
        segments_ = table;
        capacity_ = newCapacity;
    }
    // Segments are plain memory: a segment that grows keeps its records
    // through realloc. The storage under a segment is exact while it is
    // small and a whole segment once it holds more than kExactRecords, so
    // that a large array grows within a segment without moving its records
    // (the records available are `size_` all the same).
    auto storage = [](int32_t records) { return records <= kExactRecords ? records : kSegmentSize; };
    auto resize = [&](int32_t s, int32_t oldRecords, int32_t records) {
        if (segments_[s] && storage(oldRecords) >= records)
            return;
        void* p = std::realloc(segments_[s], sizeof(ElementRecord) * (size_t)storage(records));
        if (!p)
            throw std::bad_alloc();
        segments_[s] = static_cast<ElementRecord*>(p);
    };
    // Before records go into a new segment, the old last segment is first brought to its full
    // kSegmentSize. Then segment T is sized for n - T * kSegmentSize records.
    const int32_t lastRecords = SegmentRecords(L);
    if (T > L && lastRecords < kSegmentSize)
        resize(L, lastRecords, kSegmentSize);
    resize(T, T == L ? lastRecords : 0, n - T * kSegmentSize);
    size_ = n;
}

// ---------------------------------------------------------------------------
// Construction and the model

CXmlDocument::CXmlDocument(const char* newText)
{
    SetDocumentText(newText);
}

CXmlDocument::CXmlDocument(const std::string& newText)
{
    SetDocumentText(newText);
}

// A file state exists only in a file mode, so the destructor closes that mode first.
CXmlDocument::~CXmlDocument()
{
    if (fileState)
        CloseFileMode();
}

// Records from nextNewPos up to Size() exist but were never handed out, so they count as invalid.
// Index 0, the document record, is allowed.
const ElementRecord* CXmlDocument::GetElement(int32_t index) const
{
    if (index < 0 || index >= nextNewPos || index >= elements.Size())
        return nullptr;
    return &elements[index];
}

// In a file mode this is refused and the text is kept. A null text releases the text and the
// element storage. Either way the report is cleared and the text is parsed again.
bool CXmlDocument::SetDocumentText(const char* newText)
{
    if (IsFileMode())
        return false;
    if (!newText) {
        std::string().swap(text);
        elements.Clear();
    } else {
        text.assign(newText);
    }
    resultReport.clear();
    ParseDocument();
    return IsWellFormed();
}

bool CXmlDocument::SetDocumentText(const std::string& newText)
{
    if (IsFileMode())
        return false;
    text = newText;
    resultReport.clear();
    ParseDocument();
    return IsWellFormed();
}

// Write-file mode always counts as well formed, and read-file mode checks only the ill-formed
// flag. In memory there must be exactly one top-level element: record 0 has a first child and that
// child has no next sibling.
bool CXmlDocument::IsWellFormed() const
{
    if (docFlags & XMLDOC_WRITE_FILE)
        return true;
    if (docFlags & XMLDOC_READ_FILE)
        return !(elements.Size() > 0 && (elements[0].flags & XMLELEM_ILL_FORMED));
    if (elements.Size() == 0)
        return false;
    const ElementRecord& doc = elements[0];
    if (doc.flags & XMLELEM_ILL_FORMED)
        return false;
    if (doc.firstChild == 0)
        return false;
    return elements[doc.firstChild].next == 0;
}

// Free records come first, chained through next. Otherwise the array grows by half: nextNewPos 10
// asks for 15, while 1 would ask for 1 and is raised to 2.
int32_t CXmlDocument::AllocElement()
{
    if (freeListHead != 0) {
        int32_t r = freeListHead;
        freeListHead = elements[r].next;
        return r;
    }
    if (nextNewPos >= elements.Size()) {
        int32_t n = nextNewPos + nextNewPos / 2;
        if (n <= nextNewPos)
            n = nextNewPos + 1;
        elements.Grow(n);
    }
    return nextNewPos++;
}

void CXmlDocument::ClearPositions()
{
    parentPos = 0;
    currentPos = 0;
    childPos = 0;
    nodeType = 0;
    nodeOffset = 0;
    nodeLength = 0;
}

void CXmlDocument::MakeCurrent(int32_t element)
{
    currentPos = element;
    parentPos = element ? elements[element].parent : 0;
    childPos = 0;
    nodeType = element ? XMLNODE_ELEMENT : 0;
    nodeOffset = 0;
    nodeLength = 0;
}

// Reserves about one record per 64 bytes of text plus 8, so 6400 bytes gives 108. Grow adds at
// most one segment per call, hence the loop. Record 0 is zeroed as the document record, and
// handing out starts again at 1 with an empty free list.
void CXmlDocument::ResetIndex()
{
    int32_t need = (int32_t)(text.size() / 64) + 8;
    while (elements.Size() < need)
        elements.Grow(need);
    nextNewPos = 1;
    freeListHead = 0;
    std::memset(&elements[0], 0, sizeof(ElementRecord));
}

// ---------------------------------------------------------------------------
// Result report

static void AppendAttribute(std::string& out, const char* name, const std::string& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

// Nothing is added once the report reaches 1000 bytes, or when the name is null or empty. The
// first matching flag picks each attribute name. A number of -1 is left out unless RESULT_N,
// RESULT_COUNT or RESULT_LENGTH is set.
void CXmlDocument::AddResult(std::string& report, const char* name, const char* value,
                             uint32_t resultFlags, int number, int number2)
{
    if (report.size() >= 1000 || !name || !*name)
        return;

    const char* valueAttr = (resultFlags & RESULT_TYPE)       ? "type"
                            : (resultFlags & RESULT_ENCODING) ? "encoding"
                            : (resultFlags & RESULT_MSG)      ? "msg"
                                                              : "tagname";
    const char* numberAttr = (resultFlags & RESULT_N)       ? "n"
                             : (resultFlags & RESULT_COUNT) ? "count"
                             : (resultFlags & RESULT_LENGTH) ? "length"
                                                              : "offset";
    bool numberAlways = (resultFlags & (RESULT_N | RESULT_COUNT | RESULT_LENGTH)) != 0;

    if (!(resultFlags & RESULT_AMEND)) {
        // Equivalent of adding "<name/>" after the last event and setting
        // its attributes one by one: every attribute is new.
        std::string event;
        event.reserve(64);
        event += '<';
        event += name;
        if (value)
            AppendAttribute(event, valueAttr, EscapeText(value, XMLESC_QUOTES));
        if (numberAlways || number != -1)
            AppendAttribute(event, numberAttr, std::to_string(number));
        if (number2 != -1)
            AppendAttribute(event, "offset2", std::to_string(number2));
        event += "/>";
        report += event;
        return;
    }

    // The report is parsed as a document of its own, the element FindElement locates for name is
    // edited, and the edited text is swapped back. When nothing is found, the report stays as it
    // was.
    CXmlDocument temp(report);
    if (!temp.FindElement(name))
        return;
    int32_t at = temp.currentPos;
    if (value)
        temp.SetAttributeAt(at, valueAttr, value);
    if (numberAlways || number != -1)
        temp.SetAttributeAt(at, numberAttr, std::to_string(number).c_str());
    if (number2 != -1)
        temp.SetAttributeAt(at, "offset2", std::to_string(number2).c_str());
    report.swap(temp.text);
}
