// The one reader of a path step's predicate, for the search in memory and the
// read-file search alike. What a predicate means is the search's own (a
// number counts among siblings in memory and within the frame in a file; a
// file knows no child predicate); how it is read is the same for both.
#pragma once

#include "XmlDocument.h"

enum class XmlPredicate {
    Pass,      // the step holds; the path is past the predicate's "]"
    Fail,      // the step does not hold; the caller goes back to the step's start
    NoneLeft,  // a number predicate ran out of siblings: the search ends
};

// The path stands right after the step's name. Without a predicate: Pass,
// the path unchanged. Otherwise the predicate is tested: "[" n "]" by
// number(n), the path after the digits; "[@" ... "]" by attribute(path), the
// path at the "@" (MatchAttributePredicate reads the name and the value); "["
// name "]" by child(name), the path then past the name. Every form leaves the
// path at its "]" (ParsePath allows nothing else before it), and only a
// passing predicate is read past it: the bytes of names and values are never
// read as quotes or brackets here.
template <class NumberTest, class AttributeTest, class ChildTest>
XmlPredicate TestStepPredicate(CXmlPath& path, NumberTest&& number, AttributeTest&& attribute, ChildTest&& child)
{
    if (path.At(path.pos) != '[')
        return XmlPredicate::Pass;
    ++path.pos;
    const char k = path.At(path.pos);
    XmlPredicate result;
    if (k >= '1' && k <= '9') {
        result = number(path.ReadPathNumber());
    } else if (k == '@') {
        result = attribute(path) ? XmlPredicate::Pass : XmlPredicate::Fail;
    } else {
        result = child(path.pathText + path.pos) ? XmlPredicate::Pass : XmlPredicate::Fail;
        path.SkipPathName();
    }
    if (result == XmlPredicate::Pass && path.At(path.pos) == ']')
        ++path.pos;
    return result;
}
