#pragma once
// The part of a Stream that carries out what the parser recognised: it
// knows the pane's Terminal and holds the optional callbacks through which
// the terminal talks to its owner (replies to the program, the bell, and
// questions only the owner can answer), and the APC string state.
//
// Callback contract: every callback receives the handler itself (the owner
// finds its own data through `context`, or by embedding the Stream), runs
// synchronously on the main thread in the middle of Stream::next, and must
// not feed bytes into the same Stream. An absent callback switches its
// feature off: without `write_pty` no reply is ever sent. `write_pty` gets
// one whole reply per call, built on the caller's stack and valid only
// during the call, with a NUL after its last byte; slices returned by
// `enquiry` and `xtversion` need only stay valid until the callback returns.
//
// Failures of the operations are never returned to the stream: the
// operations that can fail write the action error line (stream_log.h) and
// the stream goes on with the next byte.

#include "core/allocator.h"
#include "core/expected.h"
#include "emulation/modes.h"
#include "emulation/osc_command.h"
#include "emulation/parser.h"
#include "emulation/sgr.h"
#include "emulation/stream_action.h"
#include "emulation/terminal.h"
#include "graphics/command_parser.h"
#include "screen/charset.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvik::emulation {

enum class ColorScheme : std::uint8_t { dark = 0, light = 1 };

enum class DeviceAttributeKind : std::uint8_t { primary = 0, secondary = 1, tertiary = 2 };

// What the terminal claims to be in the DA1, DA2 and DA3 replies.
struct DeviceAttributes {
  struct Primary {
    std::uint16_t conformance_level = 62;
    std::span<const std::uint16_t> features{}; // the callback's; read during the reply only
  };
  struct Secondary {
    std::uint16_t device_type = 1;
    std::uint16_t firmware_version = 0;
    std::uint16_t rom_cartridge = 0;
  };
  struct Tertiary {
    std::uint32_t unit_id = 0;
  };

  Primary primary{};
  Secondary secondary{};
  Tertiary tertiary{};
};

// CSI n requests that are answered; 996 is the DEC-private colour-scheme query.
enum class DeviceStatusRequest : std::uint16_t {
  operating_status = 5,
  cursor_position = 6,
  color_scheme = 996
};

enum class SizeReportKind : std::uint8_t { csi_14_t = 0, csi_16_t = 1, csi_18_t = 2, csi_21_t = 3 };

struct SizeReportInfo {
  std::uint32_t cell_width = 0; // pixels of one cell
  std::uint32_t cell_height = 0;
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
};

struct StreamHandler {
  using WritePty = void (*)(StreamHandler& handler, std::string_view bytes);
  using Bell = void (*)(StreamHandler& handler);
  using ColorSchemeQuery = std::optional<ColorScheme> (*)(StreamHandler& handler);
  using DeviceAttributesQuery = DeviceAttributes (*)(StreamHandler& handler);
  using Enquiry = std::string_view (*)(StreamHandler& handler);
  using SizeQuery = std::optional<SizeReportInfo> (*)(StreamHandler& handler);
  using TitleChanged = void (*)(StreamHandler& handler);
  using Xtversion = std::string_view (*)(StreamHandler& handler);

  // The name XTVERSION reports when the owner gives none.
  static constexpr std::string_view kDefaultXtversion = "libkorvane";
  // Longest ENQ answerback that is sent.
  static constexpr std::size_t kMaxAnswerback = 255;
  // Longest title that is stored.
  static constexpr std::size_t kMaxTitle = 1024;

  Terminal* terminal; // never null
  WritePty write_pty = nullptr;
  Bell bell = nullptr;
  ColorSchemeQuery color_scheme = nullptr;
  DeviceAttributesQuery device_attributes = nullptr;
  Enquiry enquiry_answer = nullptr; // the `enquiry` callback
  SizeQuery size = nullptr;
  TitleChanged title_changed = nullptr;
  Xtversion xtversion = nullptr;
  void* context = nullptr; // the owner's, for its callbacks; never read here
  graphics::ApcHandler apc;

  // `alloc` is what the graphics parser allocates from; `max_payload_bytes`
  // bounds one graphics payload (the workspace passes 68,157,440).
  StreamHandler(Terminal& t, Allocator& alloc,
                std::optional<std::uint64_t> max_payload_bytes = std::nullopt) noexcept
      : terminal(&t), apc(alloc, max_payload_bytes) {}
  StreamHandler(const StreamHandler&) = delete;
  StreamHandler& operator=(const StreamHandler&) = delete;
  StreamHandler(StreamHandler&&) noexcept = default;
  StreamHandler& operator=(StreamHandler&&) noexcept = default;

  // Releases what the APC state holds.
  void deinit() noexcept { apc.deinit(); }

  screen::Screen& screen() const noexcept { return *terminal->screens.active_screen; }

  // ---- replies (stream_reply.cpp) ----

  // One whole reply through write_pty; nothing without it.
  void reply(std::string_view bytes) noexcept;
  void deviceAttributes(DeviceAttributeKind kind) noexcept;
  void deviceStatusReport(DeviceStatusRequest request) noexcept;
  void enquiry() noexcept;
  void reportXtversion() noexcept;
  // CSI 14/16/18 t from the `size` callback (nothing without it); CSI 21 t
  // always as the empty title, never the real one.
  void sizeReport(SizeReportKind kind) noexcept;
  // DECRQM: ESC [ ? number ; state $ y.
  void requestMode(Mode mode) noexcept;
  void requestModeUnknown(std::uint16_t number) noexcept;

  // ---- actions (stream_handler.cpp) ----

  void print(char32_t cp) noexcept;
  void printRepeat(std::uint16_t count) noexcept;
  void ringBell() noexcept;
  void horizontalTab(std::uint16_t count) noexcept;
  void horizontalTabBack(std::uint16_t count) noexcept;
  void linefeed() noexcept;
  void index() noexcept;
  void nextLine() noexcept;
  void scrollUp(std::uint16_t count) noexcept;
  void decaln() noexcept;
  void setAttributes(const CsiCommand& csi) noexcept;
  void invokeCharset(CharsetInvocation invocation) noexcept;
  void configureCharset(screen::CharsetSlot slot, screen::Charset charset) noexcept;

  // The mode's bit, then its side effect (stream_modes.cpp); errors are the
  // side effects' (making the alternate screen).
  Result<void> setMode(Mode mode, bool enabled) noexcept;
  void setModeAction(Mode mode) noexcept;
  void resetModeAction(Mode mode) noexcept;
  void saveMode(Mode mode) noexcept;
  void restoreMode(Mode mode) noexcept;
  // modifyOtherKeys: format 0..5; only 5 (CSI > 4 ; 2 m) selects level 2.
  void setModifyKeyFormat(std::uint8_t format) noexcept;

  // ---- cursor attributes (stream_cursor_attributes.cpp) ----

  // DECSCUSR (CSI Ps SP q): the cursor shape and the blinking mode; a
  // malformed request is logged and ignored.
  void setCursorStyle(const CsiCommand& csi) noexcept;
  // SPA and DECSCA 1 (iso, dec) start protecting the cells printed from now
  // on and select that kind of protection; EPA and DECSCA 0/2 (off) stop
  // it and leave the kind selected.
  void setProtectedMode(screen::ProtectedMode mode) noexcept;

  // ---- OSC commands (stream_osc_handlers.cpp) ----

  // The title must be valid UTF-8 (the dispatch refuses anything else).
  void setTitle(std::string_view title) noexcept;
  void logIcon(std::string_view name) noexcept;
  void semanticPrompt(const osc::SemanticPrompt& prompt) noexcept;
  void setMouseShape(std::string_view name) noexcept;
  void colorOperation(const osc::ColorOperation& op) noexcept;
  void kittyColorReport(const osc::KittyColorProtocol& request) noexcept;
  void startHyperlink(std::string_view uri, std::optional<std::string_view> id) noexcept;
  void endHyperlink() noexcept;

  // ---- APC, SOS and PM strings (apcEnd: stream_graphics.cpp) ----

  void apcReset() noexcept { apc.reset(); }
  void apcPut(std::uint8_t byte) noexcept { apc.put(byte); }
  // The body bytes of a string in a row, as apc_put would take them one by
  // one: those from 0xA0 on the parser drops.
  void apcPutRun(const std::uint8_t* bytes, std::size_t n) noexcept { apc.putRun(bytes, n); }
  void apcEnd() noexcept;
};

} // namespace tolvik::emulation
