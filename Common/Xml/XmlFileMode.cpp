// Read-file and write-file modes of the XML document class: the window that
// moves forward through a file, the forward search, the markup of the
// current element, the writing out of markup and the end of a mode.
#include "XmlDocument.h"

#include "XmlFileWindow.h"
#include "XmlPathStep.h"
#include "XmlTextConversion.h"

#include <atomic>

#include <cstring>

namespace {

// Mode flags that are copied into docFlags when a mode opens and cleared from it when the mode
// closes.
constexpr uint32_t kModeBits = XMLDOC_READ_FILE | XMLDOC_WRITE_FILE | XMLDOC_APPEND_FILE;
// Mark bits are passed from the open call into the file state's flags, together with the mode
// bits; nothing here reads them back.
constexpr uint32_t kMarkBits = XMLFILE_UTF16LE | XMLFILE_UTF8_BOM | XMLFILE_UTF16BE;
// Caps both the doubling of the buffer size and the size of a single read chunk.
constexpr int kLargestWindow = 1 << 30;

// Name of the innermost open element `item` of the stack matches the end
// tag held by `token`.
bool ItemMatches(const CElementNameStack& stack, int32_t item, const CXmlToken& token, bool ignoreCase)
{
    // Lengths are compared first, so CompareNames reads exactly len bytes of each name. A negative
    // token length never matches.
    const std::string& name = stack.GetItem(item).name;
    int32_t len = token.TokenLength();
    return len >= 0 && static_cast<int32_t>(name.size()) == len &&
           CXmlDocument::CompareNames(name.data(), token.Data() + token.tokenStart, len, ignoreCase) == 0;
}

// Levels from the innermost open element to the one the end tag names
// (0 = the innermost), or -1 when no open element has that name.
int OpenLevelOf(const CElementNameStack& stack, const CXmlToken& token, bool ignoreCase)
{
    // Follows the frameOwner links outward from the innermost open element. For example, with a, b
    // and c open and the end tag </b>, c is level 0 and b is level 1, so the result is 1. The
    // depth bound stops the walk even if the links loop.
    int level = 0;
    for (int32_t owner = stack.FrameOwner(); owner > 0 && level < stack.Depth();
         owner = stack.GetItem(owner).frameOwner, ++level) {
        if (ItemMatches(stack, owner, token, ignoreCase))
            return level;
    }
    return -1;
}

bool InFreeList(const CXmlDocument& doc, int32_t record)
{
    // The guard bounds the walk if the free list loops. A missing record also ends the walk, and
    // the result is then false.
    int guard = 0;
    for (int32_t f = doc.GetFreeListHead(); f != 0 && guard < 1 << 20; ++guard) {
        if (f == record)
            return true;
        const ElementRecord* r = doc.GetElement(f);
        if (!r)
            break;
        f = r->next;
    }
    return false;
}

// A value of 0 means no override, so InitialBufferSize returns the default.
std::atomic<int> g_initialBufferSize{0};

} // namespace

void xmlfile::SetInitialBufferSize(int bytes)
{
    // A negative or zero argument stores 0, which restores the default size.
    g_initialBufferSize.store(bytes > 0 ? bytes : 0);
}

int xmlfile::InitialBufferSize()
{
    int forced = g_initialBufferSize.load();
    return forced > 0 ? forced : 16384;
}

bool CXmlDocument::ReadNextBuffer(CXmlFileState& state)
{
    if (state.document == nullptr || state.file == nullptr)
        return false;
    if (state.filePosition >= state.fileSize)
        return false;
    std::string& window = state.document->text;
    const int64_t length = static_cast<int64_t>(window.size());
    // parseOffset is where the parser's unfinished node starts. Everything before it is consumed
    // and may be dropped; the offset is clamped to the window.
    int64_t consumed = state.parseOffset;
    if (consumed < 0)
        consumed = 0;
    if (consumed > length)
        consumed = length;
    const int64_t kept = length - consumed;

    // The share of the buffer the kept text stands for; an empty window
    // stands for nothing and reads one buffer.
    int64_t share = length > 0 ? static_cast<int64_t>(state.bufferSize) * kept / length : 0;
    // The size doubles when nothing could be dropped or more than half the window is kept, so a
    // node longer than the window makes the window grow.
    int newBufferSize = state.bufferSize;
    if (length > 0 && (consumed == 0 || kept > length / 2) && newBufferSize < kLargestWindow)
        newBufferSize *= 2;
    // The chunk fills the buffer up to its new size, rounded down to a multiple of 4 and then
    // raised by 4. For example, with a window of 16384, 10000 bytes kept and bufferSize 16384, the
    // size doubles to 32768, share is 10000, and chunk is 22768 + 4 = 22772. With the clamps
    // below, the chunk is always a multiple of 4.
    int64_t chunk = ((static_cast<int64_t>(newBufferSize) - share) & ~int64_t(3)) + 4;
    if (chunk < 4)
        chunk = 4;
    if (chunk > kLargestWindow)
        chunk = kLargestWindow;

    // Read first: a failed read leaves the window as it was.
    std::string block;
    // The chunk size is handed to the read through the state.
    state.chunkSize = static_cast<int>(chunk);
    std::string report;
    if (!state.ReadText(block)) {
        // A read error ends the mode's reading: no retry at the same place.
        state.fileSize = state.filePosition;
        return false;
    }

    // A non-negative gatherStart means text from that offset on is being collected for
    // GetSubDocumentFromFile. Before the consumed prefix is erased, its gathered part is saved.
    // For example, with gatherStart 100 and consumed 300, window[100,300) is appended and
    // gatherStart becomes 0.
    if (state.gatherStart >= 0) {
        if (consumed > state.gatherStart) {
            state.gatheredText.append(window, static_cast<size_t>(state.gatherStart),
                                      static_cast<size_t>(consumed - state.gatherStart));
            state.gatherStart = 0;
        } else {
            state.gatherStart -= static_cast<int32_t>(consumed);
        }
    }
    state.bufferSize = newBufferSize;
    window.erase(0, static_cast<size_t>(consumed));
    // shift adds up how far offsets moved. Callers that hold offsets into the window subtract it
    // after a parse.
    state.shift += static_cast<int32_t>(consumed);
    size_t need = window.size() + block.size();
    if (window.capacity() < need)
        window.reserve(need + need / 2 + 128);
    window += block;
    state.parseOffset = 0;
    // The root record's length always follows the window's size.
    state.document->Rec(0).length = static_cast<int32_t>(window.size());
    return true;
}

// Searches forward through the file for the next node whose type is in nodeMask and that fits the
// path. A mask of -1 means reading on until the element that encloses the start is closed,
// consuming its end tag; a mask of 0 means any type. A found element becomes the root's only child
// record; any other node is given by nodeOffset and nodeLength within the window.
bool CXmlDocument::FindInFile(int nodeMask, const char* pathText)
{
    if (!(docFlags & XMLDOC_READ_FILE) || fileState == nullptr || fileState->nameStack == nullptr)
        return false;
    if (elements.Size() == 0)
        return false;
    CXmlFileState& fs = *fileState;
    CElementNameStack& names = *fs.nameStack;
    const bool ignoreCase = (docFlags & XMLDOC_IGNORE_CASE) != 0;
    names.ignoreCase = ignoreCase;

    int startDepth = names.Depth();
    const bool toEnd = nodeMask == -1;
    const int mask = nodeMask > 0 ? nodeMask : 0xFFFF;
    resultReport.clear();

    CXmlPath path(pathText);
    // A file search cannot look ahead into an element's children, so child predicates are refused
    // when the path is parsed.
    path.noChildPredicate = true;
    if (!path.ParsePath())
        return false;
    const bool hasPath = path.pathType > 0;
    const bool anywhere = path.pathType == 3;

    // Where the search starts.
    int32_t from;
    // After a non-element node, the search resumes right after that node.
    if (nodeType != 0 && nodeType != XMLNODE_ELEMENT) {
        from = nodeOffset + nodeLength;
        nodeOffset = 0;
        nodeLength = 0;
    } else if (currentPos != 0 && ValidElement(currentPos)) {
        ElementRecord& r = Rec(currentPos);
        // An endTagLength of 1 marks an element whose content has not been read and which is still
        // open on the name stack. Resuming after its start tag with startDepth one lower skips its
        // content and end tag, so the search continues among its siblings.
        if (r.endTagLength == 1) {
            from = r.start + r.startTagLength;
            --startDepth;
        } else {
            from = r.start + r.length;
        }
        // Only one element record is live in read-file mode, so the previous one goes back to the
        // free list unless it is already there.
        if (!InFreeList(*this, currentPos)) {
            r.next = freeListHead;
            freeListHead = currentPos;
        }
        Rec(0).firstChild = 0;
        currentPos = 0;
    } else {
        // Otherwise the search resumes at the stored offset, for example at an end tag that an
        // earlier search left unread.
        from = nodeOffset;
    }
    nodeType = 0;
    if (startDepth < 0)
        startDepth = 0;
    int stepDepth = startDepth;

    CXmlToken token(text, docFlags, from);
    token.fileState = &fs;
    XmlNodeInfo node;
    for (;;) {
        // The node now being parsed starts here, so ReadNextBuffer keeps it in the window if more
        // text must be read.
        fs.parseOffset = token.pos;
        fs.shift = 0;
        node.report.clear();
        int t = token.ParseNode(node);
        // Reports raised by the file layer while parsing become the document's result report.
        if (!fs.resultText.empty()) {
            resultReport = fs.resultText;
            fs.resultText.clear();
        }
        Rec(0).length = static_cast<int32_t>(text.size());
        int acceptType = t;
        int nodeDepth = names.Depth();
        bool passedOver = false;

        // The file is exhausted: the position moves to the end of the window and nothing is found.
        if (t == XMLNODE_END) {
            nodeOffset = static_cast<int32_t>(text.size());
            nodeLength = 0;
            return false;
        }
        if (t == XMLNODE_ERROR) {
            Rec(0).flags |= XMLELEM_ILL_FORMED;
            // A parse error flags the document as ill-formed but is offered to the mask as a
            // malformed node.
            acceptType = XMLNODE_MALFORMED;
        } else if (t == XMLNODE_END_TAG) {
            // An end tag is matched against the open elements so that it closes the right one.
            int level = names.Depth() > 0 ? OpenLevelOf(names, token, ignoreCase) : -1;
            if (level < 0) {
                Rec(0).flags |= XMLELEM_ILL_FORMED;  // a lone end tag never stops the walk
                continue;
            }
            // Elements between the innermost one and the matched one were never ended. Each is
            // popped and flagged.
            for (int i = 0; i < level; ++i) {
                names.PopName();
                Rec(0).flags |= XMLELEM_ILL_FORMED;
            }
            // For path types 1 and 2 the scope is the depth of the current step; otherwise it is
            // the start depth.
            const int scopeDepth = (path.pathType == 1 || path.pathType == 2) ? stepDepth : startDepth;
            // When the end tag closes the scope's element, the search stops. With a mask of -1 the
            // end tag is consumed and the search succeeds; otherwise the end tag is left unread
            // for the next call and the search fails.
            if (names.Depth() <= scopeDepth && !anywhere) {
                if (toEnd) {
                    names.PopName();
                    nodeOffset = node.start + node.length;
                    nodeLength = 0;
                    return true;
                }
                nodeOffset = node.start;  // the end tag stays unread
                nodeLength = 0;
                token.pos = node.start;
                return false;
            }
            names.PopName();
            // Leaving a matched step's element lowers stepDepth again, never below startDepth.
            if (stepDepth > names.Depth() && !anywhere)
                stepDepth = names.Depth() < startDepth ? startDepth : names.Depth();
            continue;
        } else if (t == XMLNODE_ELEMENT) {
            // Counts this name within its frame, which gives the count that the number predicate
            // tests.
            names.NoteChildName(token);
            const bool empty = (node.nodeFlags & XMLNODE_EMPTY_ELEMENT) != 0;
            nodeDepth = names.Depth();
            bool found = false;
            // A step is tried only at its own depth, unless the path searches anywhere.
            if (hasPath && (mask & XMLNODE_ELEMENT) && (anywhere || nodeDepth == stepDepth)) {
                path.stepStart = path.pos;
                const char* step = path.pathText + path.pos;
                bool pass = *step == '*' || token.TokenEquals(step);
                if (pass) {
                    path.SkipPathName();
                    pass = TestStepPredicate(
                               path,
                               [&](int n) {
                                   // The n-th element of its name in the frame.
                                   return names.CurrentCount() == n ? XmlPredicate::Pass : XmlPredicate::Fail;
                               },
                               [&](CXmlPath& p) {
                                   // The attribute predicate reads the start tag's attributes,
                                   // from just after "<" up to the tag's end.
                                   CXmlToken tag(text, docFlags, node.start + 1);
                                   tag.SetLimit(node.start + node.length);
                                   return MatchAttributePredicate(p, tag);
                               },
                               // The read-file mode's path parser refuses child predicates.
                               [](const char*) { return false; }) == XmlPredicate::Pass;
                }
                // A failed step rewinds the path, and passedOver keeps this element from being
                // accepted.
                if (!pass) {
                    path.pos = path.stepStart;
                    passedOver = true;
                } else if (!path.AtPathEnd() && !anywhere) {
                    if (empty) {
                        // The step holds on an element without content: no
                        // child can take the next step, and the search does
                        // not go back to try a later sibling (as in memory).
                        nodeOffset = node.start + node.length;
                        nodeLength = 0;
                        return false;
                    }
                    ++path.pos;  // past the "/"
                    ++stepDepth;
                    passedOver = true;
                } else {
                    found = true;
                }
            }
            // A non-empty element opens a frame, so its children are counted apart from other
            // names and its end tag can be matched.
            if (!empty)
                names.EnterFrame();
            if (found || (!passedOver && !anywhere && (mask & XMLNODE_ELEMENT) && nodeDepth <= startDepth &&
                          !(toEnd && nodeDepth == startDepth))) {
                // The single record describes only the start tag. An endTagLength of 1 and a
                // length of the tag plus 1 mark the content as unread; GetSubDocumentFromFile sets
                // the real lengths. The record is the root's first and last child, so prev points
                // to itself.
                int32_t e = AllocElement();
                ElementRecord& r = Rec(e);
                r.start = node.start;
                r.startTagLength = node.length;
                r.endTagLength = empty ? 0 : 1;
                r.length = empty ? node.length : node.length + 1;
                r.flags = XMLELEM_FIRST_CHILD;
                r.parent = 0;
                r.firstChild = 0;
                r.next = 0;
                r.prev = e;
                Rec(0).firstChild = e;
                parentPos = 0;
                childPos = 0;
                currentPos = e;
                nodeOffset = 0;
                nodeLength = 0;
                nodeType = XMLNODE_ELEMENT;
                return true;
            }
            continue;
        }

        // Acceptance of any other node.
        if ((acceptType & mask) && nodeDepth <= startDepth && !(toEnd && nodeDepth == startDepth) && !passedOver &&
            !anywhere) {
            // A node other than an element is accepted only at or above the start depth and is
            // given by its offset within the window.
            nodeType = acceptType;
            nodeOffset = node.start;
            nodeLength = node.length;
            childPos = 0;
            return true;
        }
    }
}

// Returns the current element's full markup, reading its unread content from the file, followed by
// any white space after it. The current node must be an element found by FindInFile.
std::string CXmlDocument::GetSubDocumentFromFile()
{
    std::string result;
    if (!(docFlags & XMLDOC_READ_FILE) || fileState == nullptr || fileState->nameStack == nullptr)
        return result;
    if (nodeType != XMLNODE_ELEMENT || !ValidElement(currentPos))
        return result;
    CXmlFileState& fs = *fileState;
    CElementNameStack& names = *fs.nameStack;
    const bool ignoreCase = (docFlags & XMLDOC_IGNORE_CASE) != 0;
    const int32_t r = currentPos;
    // Stays -1 while the element's markup still lies whole within the record.
    int32_t after = -1;  // where the element's markup ends

    if (Rec(r).endTagLength == 1) {
        CXmlToken token(text, docFlags, Rec(r).start + Rec(r).startTagLength);
        token.fileState = &fs;
        XmlNodeInfo node;
        bool open = true;
        for (;;) {
            // Keeps the element's start in the window while more text is read; a window shift is
            // then subtracted from the start.
            fs.parseOffset = Rec(r).start;
            fs.shift = 0;
            node.report.clear();
            int t = token.ParseNode(node);
            if (fs.shift)
                Rec(r).start -= fs.shift;
            if (!fs.resultText.empty()) {
                resultReport = fs.resultText;
                fs.resultText.clear();
            }
            // The file ends inside the element, so the element runs to the end of the window and
            // has no end tag.
            if (t == XMLNODE_END) {
                // The file ends inside the element: what was read is its markup.
                Rec(0).flags |= XMLELEM_ILL_FORMED;
                std::string name = GetTagName(r);
                AddResult(resultReport, "unended_start_tag", name.c_str(), 0, Rec(r).start,
                          static_cast<int>(text.size()));
                Rec(r).endTagLength = 0;
                Rec(r).length = static_cast<int32_t>(text.size()) - Rec(r).start;
                names.PopName();
                open = false;
                break;
            }
            if (t == XMLNODE_ELEMENT)
                break;  // child elements: read on below
            // If the first end tag closes this element, the element had only text and is complete.
            // Otherwise the element stays open and the gathering below reads on.
            if (t == XMLNODE_END_TAG) {
                if (names.Depth() > 0 && ItemMatches(names, names.FrameOwner(), token, ignoreCase)) {
                    Rec(r).endTagLength = node.length;
                    Rec(r).length = node.start + node.length - Rec(r).start;
                    names.PopName();
                    open = false;
                }
                break;
            }
            // Parse errors flag the document, and the loop goes on to the next node.
            if (t == XMLNODE_ERROR)
                Rec(0).flags |= XMLELEM_ILL_FORMED;
        }
        if (open) {
            const std::string name = GetTagName(r);
            // ReadNextBuffer saves every part of the element's text before it drops it from the
            // window. FindInFile with -1 then reads on until the element's end tag.
            fs.gatherStart = Rec(r).start;
            fs.gatheredText.clear();
            EnterElement();
            bool ended = FindInFile(-1, nullptr);
            // If the element is ended, this is the offset just past its end tag; otherwise it is
            // the end of the window.
            int32_t end = ended ? nodeOffset + nodeLength : static_cast<int32_t>(text.size());
            if (!ended) {
                // The file ends inside the element.
                Rec(0).flags |= XMLELEM_ILL_FORMED;
                AddResult(resultReport, "unended_start_tag", name.c_str(), 0, fs.gatherStart,
                          static_cast<int>(text.size()));
                nodeOffset = end;
                nodeLength = 0;
            }
            // The result is the text saved from earlier windows followed by the rest in the
            // current window. For example, an element that starts at 100 in one window and ends at
            // 500 in the next gives the saved part followed by text[0,500).
            int32_t gs = fs.gatherStart < 0 ? 0 : fs.gatherStart;
            result = fs.gatheredText;
            if (end > gs)
                result.append(text, static_cast<size_t>(gs), static_cast<size_t>(end - gs));
            // Gathering stops here, so later reads drop text freely again.
            fs.gatherStart = -1;
            fs.gatheredText.clear();
            after = end;
        }
    }
    // No gathering took place, so the whole element lies in the window as the record describes it.
    const bool hasRecord = after < 0;
    if (hasRecord) {
        result.append(text, static_cast<size_t>(Rec(r).start), static_cast<size_t>(Rec(r).length));
        after = Rec(r).start + Rec(r).length;
    }

    // The white space after the element goes with it.
    CXmlToken token(text, docFlags, after);
    token.fileState = &fs;
    XmlNodeInfo node;
    // The parse offset keeps the element, or the point after it, in the window while the white
    // space is read.
    fs.parseOffset = hasRecord ? Rec(r).start : after;
    fs.shift = 0;
    int t = token.ParseNode(node);
    // If the window moved during this parse, the held offset is moved back by the same amount.
    if (fs.shift) {
        if (hasRecord)
            Rec(r).start -= fs.shift;
        else
            nodeOffset -= fs.shift;
    }
    if (!fs.resultText.empty()) {
        resultReport = fs.resultText;
        fs.resultText.clear();
    }
    // Only white space is appended; any other node that follows is not part of the result.
    if (t == XMLNODE_WHITESPACE)
        result.append(text, static_cast<size_t>(node.start), static_cast<size_t>(node.length));
    Rec(0).length = static_cast<int32_t>(text.size());
    return result;
}

// Writes the first length bytes of the document text to the file and removes them. A negative or
// too large length means all of the text, and an empty length succeeds without writing.
bool CXmlDocument::FlushBuffer(CXmlDocument& document, CXmlFileState& state, int length)
{
    state.resultText.clear();
    std::string& out = document.text;
    if (length < 0 || length > static_cast<int>(out.size()))
        length = static_cast<int>(out.size());
    if (length == 0)
        return true;
    // Nothing known of the file's encoding (a new file without a mark, or
    // one whose content tells nothing): the text's own declaration, or UTF-8.
    if (state.encoding.empty()) {
        // The encoding is settled once, at the first non-empty flush, from the text's declaration
        // or else as UTF-8.
        state.encoding = CTextConversion::GetDeclaredEncoding(out.data(), static_cast<int>(out.size()));
        if (state.encoding.empty())
            state.encoding = "UTF-8";
    }
    // If the write fails, the text stays in the buffer unwritten.
    if (!state.WriteText(out.data(), length))
        return false;
    out.erase(0, static_cast<size_t>(length));
    return true;
}

int32_t CXmlDocument::RecycleWrittenElement(int32_t parent, int32_t current, int32_t newElement)
{
    // The parent record, or else the current one, is given back to the free list unless it is the
    // new element or is already listed. The new element becomes the root's only child, with prev
    // pointing to itself; the result is always 0.
    int32_t give = parent != 0 ? parent : current;
    if (give != 0 && ValidElement(give) && give != newElement && !InFreeList(*this, give)) {
        Rec(give).next = freeListHead;
        freeListHead = give;
    }
    Rec(0).firstChild = newElement;
    Rec(0).length = static_cast<int32_t>(text.size());
    if (newElement != 0 && ValidElement(newElement)) {
        ElementRecord& n = Rec(newElement);
        n.flags |= XMLELEM_FIRST_CHILD;
        n.parent = 0;
        n.next = 0;
        n.prev = newElement;
    }
    return 0;
}

bool CXmlDocument::OpenFileMode(const char* path, uint32_t modeFlags)
{
    if (fileState != nullptr || IsFileMode() || path == nullptr)
        return false;
    const bool reading = (modeFlags & XMLDOC_READ_FILE) != 0;
    const bool writing = (modeFlags & XMLDOC_WRITE_FILE) != 0;
    // Exactly one of reading and writing must be asked for, and append is allowed only with
    // writing.
    if (reading == writing)
        return false;
    if (reading && (modeFlags & XMLDOC_APPEND_FILE))
        return false;

    // The document owns this state until CloseFileMode deletes it; on a failed open it is deleted
    // at once.
    CXmlFileState* fs = new CXmlFileState();
    fs->document = this;
    // Only the mode bits and the mark bits are kept from the caller's flags.
    fs->fileFlags = modeFlags & (kModeBits | kMarkBits);
    fs->bufferSize = xmlfile::InitialBufferSize();
    fs->nameStack = new CElementNameStack();
    fs->nameStack->ignoreCase = (docFlags & XMLDOC_IGNORE_CASE) != 0;
    if (!fs->OpenFile(path)) {
        resultReport = fs->resultText;
        delete fs;
        return false;
    }
    // The window starts empty: text arrives through reads, or gathers for writing.
    SetDocumentText("");
    resultReport = fs->resultText;
    fs->resultText.clear();
    fileState = fs;
    docFlags |= modeFlags & kModeBits;
    ClearPositions();
    return true;
}

// Flushes any unwritten text in write mode, closes the file, deletes the state and clears the mode
// flags and the text. The result is false if the flush or the close failed, and the report holds
// the flush's messages followed by the close's.
bool CXmlDocument::CloseFileMode()
{
    if (fileState == nullptr)
        return false;
    CXmlFileState& fs = *fileState;
    ClearPositions();
    fs.resultText.clear();
    bool ok = true;
    std::string report;
    if (docFlags & XMLDOC_WRITE_FILE) {
        ok = FlushBuffer(*this, fs, -1);
        report = fs.resultText;
        fs.resultText.clear();
    }
    if (fs.file != nullptr) {
        // A failing close is recorded through FileError and makes the result false.
        if (std::fclose(fs.file) != 0) {
            fs.FileError();
            ok = false;
        }
        fs.file = nullptr;
    }
    fs.fileFlags &= ~kModeBits;
    report += fs.resultText;
    delete fileState;
    fileState = nullptr;
    docFlags &= ~kModeBits;
    SetDocumentText("");
    resultReport = report;
    return ok;
}
