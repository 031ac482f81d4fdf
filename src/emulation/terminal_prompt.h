#pragma once
// The options a shell sends with its semantic-prompt marks (OSC 133): a raw
// text of key=value items separated by ";", read item by item when a mark
// needs one. The marks themselves are `Terminal.semanticPrompt`.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvik::emulation {

// The "k" option: which kind of prompt the mark starts.
enum class PromptKind : std::uint8_t { initial = 0, right = 1, continuation = 2, secondary = 3 };

// The value of the first item whose key is `key`; items without "=" are
// skipped. None when no item has that key.
std::optional<std::string_view> promptOption(std::string_view options, std::string_view key) noexcept;

// The first "k" item, whose value must be exactly one of "i", "r", "c", "s".
std::optional<PromptKind> parsePromptKind(std::string_view options) noexcept;

} // namespace tolvik::emulation
