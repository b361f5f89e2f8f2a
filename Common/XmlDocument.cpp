// CXmlDocument: model, construction, element storage, result report.
#include "XmlDocument.h"

#include <cstring>
#include <new>

CElementArray::~CElementArray() { Clear(); }

void CElementArray::Clear()
{
    if (segments_) {
        // The segments in use are size_ rounded up to whole segments of 2^kSegmentShift elements.
        // Sizes 1 to 2^kSegmentShift use one segment, and one element more uses two.
        int32_t used = size_ == 0 ? 0 : ((size_ - 1) >> kSegmentShift) + 1;
        for (int32_t s = 0; s < used; ++s)
            delete[] segments_[s];
        delete[] segments_;
    }
    segments_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}
