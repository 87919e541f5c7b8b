// `varnel contact-sheet OUT.png [--title TEXT] [--row HEADING] FILE:CAPTION ...`:
// one PNG that shows documents, PNG files and text files side by side with
// captions, rendered in the built-in font.
#pragma once

#include <vector>

namespace varnel {

int RunContactSheet(const std::vector<const char*>& arguments);

}  // namespace varnel
