// CXmlDocument: an XML document (HTML-like text tolerated) held as one UTF-8
// text with an index of its elements. Navigation works on the index, edits
// splice the text in place and shift the index, and every parse or file
// operation leaves a result report (a run of empty elements, one per event).
//
// Portable C++17: no platform headers here. Code-page conversion lives behind
// the conversion seam (XmlTextConversion.h).
//
// No operation throws on bad input: refused operations return false, 0 or the
// empty string and leave the document unchanged. Running out of memory is not
// handled inside the class.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Document flags (docFlags)
constexpr uint32_t XMLDOC_CHANGED = 0x02;        // text edited since it was set
constexpr uint32_t XMLDOC_IGNORE_CASE = 0x08;    // names compare with ASCII case folded
constexpr uint32_t XMLDOC_READ_FILE = 0x10;      // read-file mode
constexpr uint32_t XMLDOC_WRITE_FILE = 0x20;     // write-file mode
constexpr uint32_t XMLDOC_APPEND_FILE = 0x40;    // write-file mode appends
constexpr uint32_t XMLDOC_TRIM_WHITESPACE = 0x100;     // unescaping trims white space
constexpr uint32_t XMLDOC_COLLAPSE_WHITESPACE = 0x200; // ... and collapses inner runs

// File flags (CXmlFileState::fileFlags; the mode bits are the XMLDOC_ ones)
constexpr uint32_t XMLFILE_UTF16LE = 0x01;
constexpr uint32_t XMLFILE_UTF8_BOM = 0x04;
constexpr uint32_t XMLFILE_UTF16BE = 0x80;

// Element record flags
constexpr uint32_t XMLELEM_FIRST_CHILD = 0x80000;
constexpr uint32_t XMLELEM_NO_END_TAG = 0x100000;
constexpr uint32_t XMLELEM_ILL_FORMED = 0x800000;  // record 0 only

// Node types (nodeType, results of ParseNode)
constexpr int XMLNODE_ELEMENT = 1;
constexpr int XMLNODE_TEXT = 2;
constexpr int XMLNODE_WHITESPACE = 4;
constexpr int XMLNODE_CDATA_SECTION = 8;
constexpr int XMLNODE_PROCESSING_INSTRUCTION = 16;
constexpr int XMLNODE_COMMENT = 32;
constexpr int XMLNODE_DOCUMENT_TYPE = 64;
constexpr int XMLNODE_LONE_END_TAG = 128;
constexpr int XMLNODE_MALFORMED = 0x8000;   // read-file search: an error node
constexpr int XMLNODE_END_TAG = 0;
constexpr int XMLNODE_ERROR = -1;
constexpr int XMLNODE_END = -2;

// Node flags (XmlNodeInfo::nodeFlags)
constexpr uint32_t XMLNODE_EMPTY_ELEMENT = 0x10000;  // start tag closed by "/>"

// Token flags
constexpr uint32_t TOKEN_QUOTED = 0x8000;

// AddResult flags
constexpr uint32_t RESULT_COUNT = 0x01;
constexpr uint32_t RESULT_TYPE = 0x02;
constexpr uint32_t RESULT_N = 0x04;
constexpr uint32_t RESULT_ENCODING = 0x08;
constexpr uint32_t RESULT_LENGTH = 0x10;
constexpr uint32_t RESULT_AMEND = 0x20;
constexpr uint32_t RESULT_MSG = 0x40;

// Insert flags (AddElement, InsertNodeText)
constexpr uint32_t XMLADD_CDATA = 0x01;
constexpr uint32_t XMLADD_NO_LINE_BREAK = 0x02;
constexpr uint32_t XMLADD_SPACE_SLASH = 0x04;
constexpr uint32_t XMLADD_NO_END_TAG = 0x10;
constexpr uint32_t XMLADD_REPLACE_CONTENT = 0x1000;
constexpr uint32_t XMLADD_BEFORE = 0x2000;
constexpr uint32_t XMLADD_AS_CHILD = 0x4000;

// EscapeText flags
constexpr uint32_t XMLESC_KEEP_REFERENCES = 0x08;
constexpr uint32_t XMLESC_QUOTES = 0x100;

// How a document decodes references when it reads values.
enum class XmlReferenceDecoding {
    Full,   // every numeric reference and every named reference of the entity table
    Basic,  // numeric references (";" within eight characters after "#" / "#x"),
            // and only lt, amp, gt, apos, quot, compared exactly
};

class CXmlDocument;
class CXmlFileState;

// ---------------------------------------------------------------------------
// One element of the index. The lengths of the start tag and the end tag are
// kept in two full 32-bit fields, so tags of any length index correctly.
struct ElementRecord {
    int32_t start;          // offset of the element's "<"
    int32_t length;         // to the end of the end tag (or of the start tag without one)
    int32_t startTagLength;
    int32_t endTagLength;   // 0 for "/>" and for an element without end tag
    uint32_t flags;         // XMLELEM_*
    int32_t parent;         // 0 at the document level
    int32_t firstChild;     // 0 when none
    int32_t next;           // next sibling; on the free list the next free record
    int32_t prev;           // previous sibling; for the first child the last child
};

// Segmented record storage: record i lives in segment i >> 16, slot i & 0xFFFF.
// Indices are stable; records move when the array grows.
class CElementArray {
public:
    static constexpr int kSegmentShift = 16;
    static constexpr int kSegmentSize = 1 << kSegmentShift;
    // Up to this many records a segment's storage is exactly its records.
    static constexpr int kExactRecords = 4096;

    CElementArray() = default;
    ~CElementArray();
    CElementArray(const CElementArray&) = delete;
    CElementArray& operator=(const CElementArray&) = delete;

    int32_t Size() const { return size_; }
    int32_t Capacity() const { return capacity_; }   // table capacity in pointers
    // Grows towards n records; one call adds at most one segment.
    void Grow(int32_t n);
    void Clear();
    ElementRecord& operator[](int32_t i) { return segments_[i >> kSegmentShift][i & (kSegmentSize - 1)]; }
    const ElementRecord& operator[](int32_t i) const { return segments_[i >> kSegmentShift][i & (kSegmentSize - 1)]; }
    // The segment table, valid until the array grows or is cleared.
    ElementRecord* const* Segments() const { return segments_; }
    // Records held by segment s (for tests of the growth rule).
    int32_t SegmentRecords(int32_t s) const;

private:
    ElementRecord** segments_ = nullptr;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
};

// ---------------------------------------------------------------------------
// What ParseNode reports about one node.
struct XmlNodeInfo {
    int nodeType = XMLNODE_END;
    int32_t start = 0;
    int32_t length = 0;
    uint32_t nodeFlags = 0;
    std::string report;       // the tokenizer's events of the whole parse
    size_t reportMark = 0;    // events before this point were handed on already
};

// The tokenizer's cursor over a text (the document's text, or the file window).
class CXmlToken {
public:
    CXmlToken() = default;
    CXmlToken(const std::string& text, uint32_t flags, int32_t pos = 0);

    // Re-reads the text's data and length (after the text was changed).
    void Refresh();
    // Limits scanning to the bytes before `end` (-1: the whole text).
    void SetLimit(int32_t end);

    bool SkipWhitespace();
    bool ReadWord();
    std::string GetTokenText() const;
    bool TokenEquals(const char* name) const;
    bool FindAttribute(const char* name);
    int ParseNode(XmlNodeInfo& node);
    // The same node read by the character rules alone, without the shortcuts
    // that ParseNode takes for common nodes (its results must be equal).
    int ParseNodeStepwise(XmlNodeInfo& node) { return ParseNodeByRules(node); }

    int32_t TokenLength() const { return tokenEnd - tokenStart + 1; }
    const char* Data() const { return data_; }
    int32_t End() const { return end_; }

    int32_t tokenStart = 0;
    int32_t tokenEnd = -1;
    int32_t pos = 0;
    const std::string* text = nullptr;
    uint32_t flags = 0;
    int32_t nameStart = -1;      // remembered attribute name matched by FindAttribute
    int32_t nameLeadingWs = -1;  // ... and the white space in front of it
    bool withoutValue = false;   // FindAttribute found an attribute written without value
    CXmlFileState* fileState = nullptr;

private:
    bool Refill(int32_t& dropped);
    int ParseNodeFast(XmlNodeInfo& node);
    int ParseNodeByRules(XmlNodeInfo& node);
    const char* data_ = nullptr;
    int32_t end_ = 0;
    int32_t limit_ = -1;
};

// ---------------------------------------------------------------------------
// Stack of open element names with per-frame name counts (file modes).
class CElementNameStack {
public:
    static constexpr int kBuckets = 23;
    static constexpr int kMaxNamesPerFrame = 256;

    struct Item {
        std::string name;
        int32_t count = 0;     // elements of that name noted in the frame (0: stopped)
        int32_t ordinal = 0;
        int32_t frameOwner = 0;
        int32_t bucket = -1;   // -1: in no bucket
        int32_t bucketNext = 0;
        int32_t bucketPrev = 0;
    };

    CElementNameStack();

    void PushName(const char* name, int32_t length);
    void PushName(const std::string& name) { PushName(name.data(), (int32_t)name.size()); }
    void NoteChildName(const CXmlToken& token);
    void EnterFrame();
    void PopName();
    void UnwindFrame();

    int32_t Depth() const { return depth; }
    int32_t Top() const { return top; }
    int32_t Current() const { return current; }
    int32_t FrameOwner() const { return frameOwner; }
    int32_t Capacity() const { return (int32_t)items.size(); }
    const Item& GetItem(int32_t i) const { return items[i]; }
    // Count of the current item (the element just noted), 0 when none.
    int32_t CurrentCount() const { return current != frameOwner && current > 0 ? items[current].count : 0; }

    bool ignoreCase = false;

private:
    void Grow();
    void BucketInsert(int32_t item, int32_t bucket);
    void BucketRemove(int32_t item);
    std::vector<Item> items;   // item 0 stands for the document level
    int32_t heads[kBuckets];
    int32_t current = 0;
    int32_t depth = 0;
    int32_t frameOwner = 0;
    int32_t top = 0;
};

// ---------------------------------------------------------------------------
// The state of one path expression.
class CXmlPath {
public:
    explicit CXmlPath(const char* path = nullptr) : pathText(path) {}

    bool ParsePath();
    int ReadPathNumber();
    int32_t ReadPathValue();
    void SkipPathName();
    bool AtPathEnd() const;

    char At(int32_t i) const { return pathText ? pathText[i] : '\0'; }

    const char* pathText;
    int32_t pos = 0;
    int pathType = 0;          // 0 none, 1 relative, 2 absolute, 3 anywhere, -1 refused
    bool noChildPredicate = false;
    int32_t attrPos = 0;
    int32_t stepStart = 0;
    int32_t valueLength = 0;
};

// One request to InsertNodeText.
struct NodeInsertion {
    int32_t offset = 0;
    int32_t length = 0;
    uint32_t insertFlags = 0;
    std::string markup;
};

// ---------------------------------------------------------------------------
class CXmlDocument {
public:
    explicit CXmlDocument(const char* text = nullptr);
    explicit CXmlDocument(const std::string& text);
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // ---- state
    const std::string& GetText() const { return text; }
    const std::string& GetResultReport() const { return resultReport; }
    int32_t GetParentPos() const { return parentPos; }
    int32_t GetCurrentPos() const { return currentPos; }
    int32_t GetChildPos() const { return childPos; }
    int GetNodeType() const { return nodeType; }
    int32_t GetNodeOffset() const { return nodeOffset; }
    int32_t GetNodeLength() const { return nodeLength; }
    uint32_t GetDocFlags() const { return docFlags; }
    void SetDocFlags(uint32_t flags) { docFlags = flags; }
    XmlReferenceDecoding GetReferenceDecoding() const { return referenceDecoding; }
    void SetReferenceDecoding(XmlReferenceDecoding d) { referenceDecoding = d; }
    // AddElement writes a new element straight into the text where it can
    // (the default); off, it always builds the markup and splices it with
    // InsertNodeText. Both give the same text, index and positions: the
    // switch is there to check that.
    void SetDirectSplice(bool on) { directSplice = on; }
    // The steps the last parse took beyond reading the text once: walks of
    // its open-element index, elements left unended and children moved up
    // out of them. Recovery from ill-formed text stays linear when this grows
    // as the text does, which a test can see whatever the machine's load.
    int64_t GetRecoveryWork() const { return recoveryWork; }
    // Records handed out since the last parse (valid indices are 0 .. count-1).
    int32_t GetRecordCount() const { return nextNewPos; }
    int32_t GetFreeListHead() const { return freeListHead; }
    // The record at an index, or nullptr for an index never handed out.
    const ElementRecord* GetElement(int32_t index) const;
    const CElementArray& GetElementArray() const { return elements; }

    // ---- model
    bool SetDocumentText(const char* newText);
    bool SetDocumentText(const std::string& newText);
    bool IsWellFormed() const;
    int32_t AllocElement();
    static void AddResult(std::string& report, const char* name, const char* value,
                          uint32_t resultFlags, int number, int number2 = -1);

    // ---- tokenizer and parser
    static int CompareNames(const char* first, const char* second, int length, bool ignoreCase);
    static int HashName(const char* name, int length, bool ignoreCase);
    bool ParseDocument();
    int32_t ParseElement(CXmlToken& token);

    // ---- navigation and paths
    bool MatchAttributePredicate(CXmlPath& path, CXmlToken& token);
    int32_t FindByPath(int32_t parent, int32_t current, CXmlPath& path);
    bool FindElement(const char* path = nullptr);
    // Sets the three positions (indices never handed out count as 0); the
    // current node is the element `current`, or none.
    void SetPosition(int32_t parent, int32_t current, int32_t child);
    bool EnterElement();
    bool LeaveElement();
    std::string GetTagName(int32_t element) const;
    std::string GetValueAt(const char* path);
    bool SetValueAt(const char* path, const char* value);
    std::string GetSubDocument(int32_t element);
    std::string GetSubDocument() { return GetSubDocument(currentPos); }

    // ---- insertion and offset upkeep
    bool AddElement(uint32_t insertFlags, const char* value, const char* name);
    int32_t InsertNodeText(int32_t parent, NodeInsertion& request, int32_t& reference);
    void LinkElement(int32_t parent, int32_t reference, int32_t newElement);
    void ReplaceDocSpan(int32_t offset, int32_t length, const std::string& newText);
    static void ReplaceSpan(std::string& target, int32_t offset, int32_t length, const std::string& newText);
    void AdjustFollowingOffsets(int32_t element, int32_t delta, bool skipChildren);
    void AdjustAfterNode(int32_t element, int32_t delta, int32_t parent);

    // ---- removal (the configuration server's settings document)
    // Removes every child of the current element after the child position
    // (every child when there is none) whose tag name equals `name` (ASCII
    // case folded under XMLDOC_IGNORE_CASE), each with the white space after
    // it when a tag or the end of the text follows, in one edit of the text,
    // which is then parsed again (in memory only). The current element stays
    // current; the child position becomes the nearest sibling before the last
    // element removed that stays, 0 when there is none. This is where a loop
    // of single removals, each moving the child position to the removed
    // element's previous sibling, would leave the text and the positions.
    // Returns the number removed; 0 changes nothing.
    int RemoveChildElements(const char* name);

    // ---- data and attributes
    std::string GetDataAt(int32_t position);
    bool SetDataAt(int32_t position, const char* value);
    std::string GetAttributeAt(int32_t position, const char* name);
    bool SetAttributeAt(int32_t position, const char* name, const char* value);
    bool SetAttributeAt(const char* name, int value);   // on the current element
    static bool MakeNodeText(std::string& out, const char* nodeText, int nodeType);
    static std::string MakeCDataText(const char* data);

    // Decodes the references of a value as this document is set to
    // (SetReferenceDecoding); `flags` carries the white-space options.
    std::string UnescapeValue(uint32_t flags, const char* value, int length) const;
    // The Basic form of reference decoding on its own.
    static std::string UnescapeBasicReferences(const char* value, int length);

    // ---- members implemented in XmlEscape.cpp / XmlFile.cpp / XmlFileMode.cpp
    // Escaping, references, Base64
    static std::string EscapeText(const char* plain, uint32_t flags);
    // EscapeText of the first `length` bytes of `plain` (a C string from
    // there on), appended to `out`.
    static void AppendEscapedText(std::string& out, const char* plain, size_t length, uint32_t flags);
    static std::string UnescapeText(uint32_t flags, const char* escaped, int length);
    static int DecodeBase64(const char* base64, unsigned char* buffer, int size);
    // Encoding a text declares (XML declaration or HTML meta charset), or "".
    static std::string GetDeclaredEncoding(const std::string& declaringText);
    // Whole text file into UTF-8
    static bool ReadTextFile(uint32_t* fileFlags, std::string& out, std::string* report, const char* path);
    // Read-file and write-file modes. ReadNextBuffer adds the bytes it drops
    // from the front of the window to the state's `shift`.
    static bool ReadNextBuffer(CXmlFileState& state);
    bool FindInFile(int nodeMask, const char* path);
    std::string GetSubDocumentFromFile();
    static bool FlushBuffer(CXmlDocument& document, CXmlFileState& state, int length);
    int32_t RecycleWrittenElement(int32_t parent, int32_t current, int32_t newElement);
    bool OpenFileMode(const char* path, uint32_t modeFlags);
    bool CloseFileMode();
    // ---- end of members implemented in XmlEscape.cpp / XmlFile.cpp / XmlFileMode.cpp

private:
    friend class CXmlFileState;
    friend class CXmlToken;

    bool ValidElement(int32_t i) const { return i > 0 && i < nextNewPos && i < elements.Size(); }
    ElementRecord& Rec(int32_t i) { return elements[i]; }
    const ElementRecord& Rec(int32_t i) const { return elements[i]; }
    void MakeCurrent(int32_t element);
    void ClearPositions();
    void ResetIndex();
    int32_t NextInDocumentOrder(int32_t element) const;
    bool NameTest(int32_t candidate, const CXmlPath& path) const;
    bool HasChildNamed(int32_t element, const char* name) const;
    bool IsFileMode() const { return (docFlags & (XMLDOC_READ_FILE | XMLDOC_WRITE_FILE)) != 0; }
    bool AddressesAttributes(int32_t position, int32_t& tagStart, int32_t& tagEnd, bool& isPi) const;
    std::string ReadDataSpan(int32_t from, int32_t to) const;
    std::string ReadElementDataFromFile(int32_t position);
    static bool ValidNewName(const char* name, size_t length);
    bool IsClosedParent(int32_t parent);
    int32_t InsertionPlace(int32_t parent, const NodeInsertion& request, int32_t& reference, bool closed,
                           int32_t slashes) const;
    int32_t SpliceNewElement(int32_t parent, int32_t& reference, uint32_t insertFlags, const char* value,
                             const char* name, size_t nameLength, int32_t& length, int32_t& startTagLength,
                             int32_t& endTagLength);

    std::string text;
    std::string resultReport;
    int32_t parentPos = 0;
    int32_t currentPos = 0;
    int32_t childPos = 0;
    int32_t nextNewPos = 1;
    int32_t freeListHead = 0;
    int nodeType = 0;
    int32_t nodeOffset = 0;
    int32_t nodeLength = 0;
    uint32_t docFlags = 0;
    CXmlFileState* fileState = nullptr;   // owned; present only in a file mode
    CElementArray elements;
    XmlReferenceDecoding referenceDecoding = XmlReferenceDecoding::Full;
    NodeInsertion addRequest;   // AddElement's request, kept for its markup's storage
    bool directSplice = true;   // AddElement may write into the text directly
    int64_t recoveryWork = 0;   // GetRecoveryWork
};

// ---- members implemented in XmlEscape.cpp / XmlFile.cpp / XmlFileMode.cpp
// The state of one open text file (ReadTextFile, the file modes).
class CXmlFileState {
public:
    CXmlFileState();
    ~CXmlFileState();   // does not close the stream
    CXmlFileState(const CXmlFileState&) = delete;
    CXmlFileState& operator=(const CXmlFileState&) = delete;

    bool OpenFile(const char* path);
    bool ReadBlock(char* buffer);
    void TrimIncompleteTail(char* buffer);
    bool ReadText(std::string& out);
    bool WriteBlock(const char* data, char* ownBuffer);
    bool WriteText(const char* utf8, int length);
    bool FileError();

    FILE* file = nullptr;
    uint32_t fileFlags = 0;
    int chunkSize = 0;
    int bufferSize = 16384;
    int fileSize = 0;
    int filePosition = 0;
    int unitSize = 0;
    int unitCount = 0;
    std::string resultText;
    std::string encoding;
    CXmlDocument* document = nullptr;
    CElementNameStack* nameStack = nullptr;   // owned
    int32_t parseOffset = 0;
    int32_t shift = 0;
    int32_t gatherStart = -1;
    std::string gatheredText;
};
// ---- end of members implemented in XmlEscape.cpp / XmlFile.cpp / XmlFileMode.cpp
