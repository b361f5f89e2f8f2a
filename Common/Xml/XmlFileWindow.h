// Test seam of the XML file modes: the window size (bytes of text held in
// memory) that the next read-file or write-file mode starts with. 0 restores
// the shipped 16384.
#pragma once

namespace xmlfile {

void SetInitialBufferSize(int bytes);
int InitialBufferSize();

} // namespace xmlfile
