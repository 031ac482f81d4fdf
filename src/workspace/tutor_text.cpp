/*
 * Returns the tutorial text as a view of static storage.
 */
#include "workspace/tutor_text.h"

namespace tolvik::workspace {

std::string_view tutorText() noexcept { return "Tutor\n"; }

} // namespace tolvik::workspace
