/*
 * Runs the menus on Dear ImGui: it queues input for each context, scales the style and font to the
 * window height, and draws the result. A frame goes through imui_frame_begin, the widgets with
 * their optional imui_mark calls, imui_frame_end and then imui_draw. The input functions only
 * store events, and imui_frame_begin hands them over, holding some back for later frames where
 * their order matters. All contexts share one font atlas, which is baked again when a frame needs
 * another text height and uploaded at the next draw.
 */
#include "ui/imui.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "render/texture.h"
#include "ui/imui_gl.h"

#define IMUI_FONT_FILE "fonts/Fixedsys.ttf"

namespace {

enum EventKind { EVENT_MOVE, EVENT_BUTTON, EVENT_WHEEL, EVENT_KEY, EVENT_TEXT };

// For a wheel event x and y are the scroll amounts, not a position. Only text events fill text.
struct Event {
    EventKind kind;
    int x, y;
    int code;  // button or key
    bool down;
    std::string text;
};

struct Mark {
    std::string label;
    // Left, top, width and height, not two corners.
    ImVec4 rect;
};

// What the toolkit's context does not keep for us: the input not yet handed over and the
// marked items of the current frame.
struct Extra {
    // Outlives the frame: what apply_input holds back stays here for the next one.
    std::vector<Event> queue;
    std::vector<Mark> marks;
};

// For the whole run: the font atlas all menu contexts share, baked for one text height, and
// its GL texture.
struct {
    ImFontAtlas* atlas = nullptr;
    int size = 0;
    uint32_t gl_name = 0;
    // Cleared by each bake and set by the upload, so the GL texture follows the atlas.
    bool uploaded = false;
} fonts;

// Keyed by the context's address, which imui_reset keeps, so an entry survives a reset and has to
// be emptied there.
std::unordered_map<ImGuiContext*, Extra> extras;

// Creates the entry on first use. References into the map stay valid when other contexts are
// added.
Extra& extra_of(ImGuiContext* ui) { return extras[ui]; }

// Input for a null context is dropped. At 4096 waiting events the oldest goes, so the newest input
// survives.
void push(ImGuiContext* ui, Event event) {
    if (!ui) return;
    std::vector<Event>& queue = extra_of(ui).queue;
    // A context that is never drawn must not collect input without bound.
    if (queue.size() >= 4096) queue.erase(queue.begin());
    queue.push_back(std::move(event));
}

// Makes the shared atlas hold the font at this pixel height and does nothing if it already does.
// It must not run between NewFrame and Render of a context, since the toolkit locks the atlas in
// that time.
void bake_fonts(int size) {
    if (!fonts.atlas) fonts.atlas = IM_NEW(ImFontAtlas)();
    if (fonts.size == size && fonts.atlas->IsBuilt()) return;
    fonts.atlas->Clear();
    ImFontConfig config;
    config.SizePixels = (float)size;
    // No oversampling and whole-pixel advances keep the glyph edges sharp.
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    bool loaded = false;
    if (file_exists(IMUI_FONT_FILE)) {
        // The atlas keeps the font bytes and frees them with its own allocator.
        int length = file_size(IMUI_FONT_FILE);
        FILE* f = length > 0 ? fopen(IMUI_FONT_FILE, "rb") : nullptr;
        if (f) {
            void* bytes = IM_ALLOC((size_t)length);
            if (fread(bytes, 1, (size_t)length, f) == (size_t)length) {
                loaded = fonts.atlas->AddFontFromMemoryTTF(bytes, length, (float)size, &config,
                                                           fonts.atlas->GetGlyphRangesDefault()) != nullptr;
                if (!loaded) fonts.atlas->Clear();
            } else {
                // After a short read the atlas has not taken the bytes over, so they are freed
                // here.
                IM_FREE(bytes);
            }
            fclose(f);
        }
    }
    if (!loaded) {
        log_warn("Could not load the menu font '%s', using the toolkit's own", IMUI_FONT_FILE);
        // The same config keeps the requested height for the fallback font.
        fonts.atlas->AddFontDefault(&config);
    }
    unsigned char* pixels;
    int width, height;
    // Called for its side effect: it builds the atlas, which NewFrame requires. The pixels are
    // fetched again by upload_fonts.
    fonts.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    fonts.size = size;
    // Leaves the GL work to imui_draw, so baking itself needs no GL calls.
    fonts.uploaded = false;
}

void upload_fonts() {
    if (fonts.uploaded || !fonts.atlas) return;
    unsigned char* pixels;
    int width, height;
    fonts.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    fonts.gl_name = imui_gl_upload_atlas(fonts.gl_name, pixels, width, height);
    fonts.atlas->SetTexID((ImTextureID)(intptr_t)fonts.gl_name);
    fonts.uploaded = true;
}

ImVec4 rgba(int r, int g, int b, int a) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

// Sets colours, rounding and borders of the current context, starting from the toolkit's defaults.
// The paddings and other sizes depend on the window and are set by imui_frame_begin.
void install_style() {
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    // The three colours of the menu look; the rest is a plain grey scheme to match them.
    c[ImGuiCol_ButtonHovered] = rgba(95, 95, 70, 255);
    c[ImGuiCol_ChildBg] = rgba(10, 10, 10, 192);
    c[ImGuiCol_ScrollbarGrab] = rgba(128, 128, 128, 255);
    c[ImGuiCol_Text] = rgba(230, 230, 230, 255);
    c[ImGuiCol_WindowBg] = rgba(50, 50, 50, 255);
    c[ImGuiCol_PopupBg] = rgba(50, 50, 50, 255);
    c[ImGuiCol_TitleBg] = rgba(25, 25, 25, 255);
    c[ImGuiCol_TitleBgActive] = rgba(25, 25, 25, 255);
    c[ImGuiCol_Border] = rgba(25, 25, 25, 255);
    c[ImGuiCol_Button] = rgba(75, 75, 75, 255);
    c[ImGuiCol_ButtonActive] = rgba(115, 115, 115, 255);
    c[ImGuiCol_FrameBg] = rgba(30, 30, 30, 255);
    c[ImGuiCol_FrameBgHovered] = rgba(35, 35, 35, 255);
    c[ImGuiCol_FrameBgActive] = rgba(40, 40, 40, 255);
    c[ImGuiCol_Header] = rgba(75, 75, 75, 255);
    c[ImGuiCol_HeaderHovered] = rgba(95, 95, 70, 255);
    c[ImGuiCol_HeaderActive] = rgba(115, 115, 115, 255);
    c[ImGuiCol_ScrollbarBg] = rgba(43, 43, 43, 255);
    c[ImGuiCol_ScrollbarGrabHovered] = rgba(150, 150, 150, 255);
    c[ImGuiCol_ScrollbarGrabActive] = rgba(170, 170, 170, 255);
    c[ImGuiCol_SliderGrab] = rgba(128, 128, 128, 255);
    c[ImGuiCol_SliderGrabActive] = rgba(170, 170, 170, 255);
    c[ImGuiCol_CheckMark] = rgba(230, 230, 230, 255);
    c[ImGuiCol_TableHeaderBg] = rgba(25, 25, 25, 255);
    c[ImGuiCol_TableRowBgAlt] = rgba(255, 255, 255, 8);
    style.WindowRounding = 0;
    style.ChildRounding = 0;
    style.FrameRounding = 0;
    style.PopupRounding = 0;
    style.ScrollbarRounding = 0;
    style.GrabRounding = 0;
    style.WindowBorderSize = 1;
    style.ChildBorderSize = 0;
}

// Hands the queued input to the toolkit, one change per button or key and frame, so that a
// click whose press and release arrived together still counts.
void apply_input(ImGuiContext* ui) {
    ImGuiIO& io = ImGui::GetIO();
    std::vector<Event>& queue = extra_of(ui).queue;
    unsigned buttons_changed = 0;
    bool keys_changed = false;
    std::vector<int> keys_seen;
    size_t used = 0;
    for (; used < queue.size(); used++) {
        const Event& e = queue[used];
        if (e.kind == EVENT_MOVE) {
            // A move after a button change waits a frame; otherwise the click would be seen at the
            // later position.
            if (buttons_changed) break;
            io.MousePos = ImVec2((float)e.x, (float)e.y);
        } else if (e.kind == EVENT_BUTTON) {
            // The toolkit knows five mouse buttons. An event with another code counts as used and
            // is dropped.
            if (e.code < 0 || e.code >= 5) continue;
            // Any second button event ends the frame's input, even one for another button. With a
            // press and a release queued together, the press is seen now and the release in the
            // next frame.
            if (buttons_changed) break;
            io.MousePos = ImVec2((float)e.x, (float)e.y);
            io.MouseDown[e.code] = e.down;
            buttons_changed |= 1u << e.code;
        } else if (e.kind == EVENT_WHEEL) {
            // 50 units make one wheel step, and the sign is turned round: y = 100 scrolls by -2.
            // Adding keeps several wheel events of one frame.
            io.MouseWheel += -e.y / 50.0f;
            io.MouseWheelH += -e.x / 50.0f;
        } else if (e.kind == EVENT_KEY) {
            // KeysDown has 512 entries, so this also guards the index below.
            if (e.code <= 0 || e.code >= 512) continue;
            bool seen = false;
            for (int k : keys_seen) seen |= k == e.code;
            // Only a second change of the same key has to wait; different keys may change in one
            // frame.
            if (seen) break;
            keys_seen.push_back(e.code);
            io.KeysDown[e.code] = e.down;
            if (e.code == IMUI_KEY_SHIFT) io.KeyShift = e.down;
            keys_changed = true;
        } else {
            // Text typed after a key change waits for the next frame, because the toolkit takes a
            // frame's characters before its keys. Otherwise Backspace followed by a letter would
            // delete that letter.
            if (keys_changed) break;
            // A single byte is a character of the window layer (its low byte); longer texts are
            // pasted UTF-8.
            if (e.text.size() == 1)
                io.AddInputCharacter((unsigned char)e.text[0]);
            else
                io.AddInputCharactersUTF8(e.text.c_str());
        }
    }
    // Removes what was handed over or dropped; the rest keeps its order.
    queue.erase(queue.begin(), queue.begin() + (long)used);
    // Shift with a click types into a number box instead of dragging it (the toolkit asks for
    // Control, which the window layer does not hand over).
    bool pressed = false;
    // True only if a button went down in this very frame, so the pretended Control lasts for the
    // frame of the click and is cleared in the next.
    for (int b = 0; b < 5; b++) pressed |= (buttons_changed >> b & 1) && io.MouseDown[b];
    io.KeyCtrl = io.KeyShift && pressed;
}

}  // namespace

// 16 pixels at a height of 600, in proportion elsewhere: 1080 gives 28.8, rounded to 29.
int imui_text_height(int window_height) { return (int)std::lround(16.0 * window_height / 600.0); }

// A height of 600 gives 5, 4, 24, 12 and 8. The first three reach 0 at 300 and turn negative below
// it, which is why the code using them clamps.
ImuiSizes imui_sizes(int window_height) {
    float s = window_height / 600.0f;
    return {(int)(s * 10 - 5), (int)(s * 8 - 4), (int)(s * 48 - 24), (int)(s * 12), (int)(s * 8)};
}

// The atlas is baked first because the context is built on it; the first frame bakes again if its
// window needs another height. The caller's current context is restored, and the new one stays
// current only if there was none.
ImGuiContext* imui_create() {
    bake_fonts(imui_text_height(600));
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* ui = ImGui::CreateContext(fonts.atlas);
    ImGui::SetCurrentContext(ui);
    imui_reset(ui);
    ImGui::SetCurrentContext(previous ? previous : ui);
    return ui;
}

// Returns a context to its initial state at the same address, dropping its windows, focus and
// waiting input. Not to be called inside a frame of that context.
void imui_reset(ImGuiContext* ui) {
    if (!ui) return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ui);
    // Rebuilt in place, so that the screen keeps its pointer: nothing of the old state survives.
    ImGui::Shutdown(ui);
    ui->~ImGuiContext();
    // Handing in the shared atlas means the context does not own it, so shutting one context down
    // leaves the fonts for the others.
    IM_PLACEMENT_NEW(ui) ImGuiContext(fonts.atlas);
    ImGui::Initialize(ui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the menus is written to disk
    io.LogFilename = nullptr;
    // Tells the toolkit that the renderer honours vertex offsets, so a draw list may exceed 65536
    // vertices with 16-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // Maps the toolkit's keys to the codes used as indexes in KeysDown. Keys not listed stay
    // unmapped and have no effect as navigation or editing keys.
    io.KeyMap[ImGuiKey_Enter] = IMUI_KEY_RETURN;
    io.KeyMap[ImGuiKey_Backspace] = IMUI_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_LeftArrow] = IMUI_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = IMUI_KEY_RIGHT;
    io.KeyMap[ImGuiKey_Home] = IMUI_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = IMUI_KEY_END;
    io.KeyMap[ImGuiKey_Delete] = IMUI_KEY_DELETE;
    // Holds until the first imui_frame_begin sets the real size.
    io.DisplaySize = ImVec2(800, 600);
    install_style();
    Extra& extra = extra_of(ui);
    extra.queue.clear();
    extra.marks.clear();
    ImGui::SetCurrentContext(previous && previous != ui ? previous : ui);
}

void imui_mouse_move(ImGuiContext* ui, int x, int y) { push(ui, {EVENT_MOVE, x, y, 0, false, {}}); }
void imui_mouse_down(ImGuiContext* ui, int x, int y, int button) { push(ui, {EVENT_BUTTON, x, y, button, true, {}}); }
void imui_mouse_up(ImGuiContext* ui, int x, int y, int button) { push(ui, {EVENT_BUTTON, x, y, button, false, {}}); }
void imui_scroll(ImGuiContext* ui, int x, int y) { push(ui, {EVENT_WHEEL, x, y, 0, false, {}}); }
void imui_key_down(ImGuiContext* ui, int key) { push(ui, {EVENT_KEY, 0, 0, key, true, {}}); }
void imui_key_up(ImGuiContext* ui, int key) { push(ui, {EVENT_KEY, 0, 0, key, false, {}}); }
void imui_text(ImGuiContext* ui, const char* text) {
    // A null pointer could not be made into the event's string.
    if (text && text[0]) push(ui, {EVENT_TEXT, 0, 0, 0, false, text});
}

void imui_frame_begin(ImGuiContext* ui, int width, int height, float dt) {
    // Before NewFrame, while the atlas may still be changed.
    bake_fonts(imui_text_height(height));
    ImGui::SetCurrentContext(ui);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2((float)(width > 0 ? width : 1), (float)(height > 0 ? height : 1));
    // The toolkit requires a time step above zero, which two frames within one clock tick would
    // not give.
    io.DeltaTime = dt > 1e-4f ? dt : 1e-4f;
    // Has to precede NewFrame, which works out clicks and key presses from these fields.
    apply_input(ui);
    ImuiSizes sizes = imui_sizes(height);
    ImGuiStyle& style = ImGui::GetStyle();
    float p = (float)(sizes.padding > 0 ? sizes.padding : 0);
    float spacing = (float)(sizes.spacing > 0 ? sizes.spacing : 0);
    style.WindowPadding = ImVec2(p, p);
    // A padding of 5 gives 5 by 3 here and 3 by 2 for table cells.
    style.FramePadding = ImVec2(p, std::floor(p * 0.6f));
    style.CellPadding = ImVec2(std::floor(p * 0.6f), std::floor(p * 0.4f));
    style.ItemSpacing = ImVec2(spacing, spacing);
    style.ItemInnerSpacing = ImVec2(spacing, spacing);
    style.ScrollbarSize = (float)(sizes.scrollbar_size > 1 ? sizes.scrollbar_size : 1);
    style.GrabMinSize = (float)(sizes.thumb_size > 1 ? sizes.thumb_size : 1);
    style.IndentSpacing = (float)imui_text_height(height);
    // Cleared at the start of a frame and not at its end, so imui_marked can still be asked after
    // the frame.
    extra_of(ui).marks.clear();
    ImGui::NewFrame();
}

// The toolkit makes a title bar as high as the font plus twice the vertical frame padding, so that
// padding is chosen to reach title_height: 24 with a font of 16 gives 4. It is popped right after
// Begin so the widgets inside keep the normal padding. ImGui::End has to follow even when the
// answer is false.
bool imui_window_begin(const char* title, ImGuiWindowFlags flags) {
    ImuiSizes sizes = imui_sizes((int)ImGui::GetIO().DisplaySize.y);
    float padding = std::floor((sizes.title_height - ImGui::GetFontSize()) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, padding > 0 ? padding : 0));
    bool open = ImGui::Begin(title, nullptr, flags);
    ImGui::PopStyleVar();
    return open;
}

void imui_frame_end(ImGuiContext* ui) {
    ImGui::SetCurrentContext(ui);
    ImGui::Render();
}

void imui_draw(ImGuiContext* ui, int width, int height) {
    ImGui::SetCurrentContext(ui);
    ImDrawData* data = ImGui::GetDrawData();
    // Draw data is valid only between Render and the next NewFrame; at other times nothing is
    // drawn.
    if (!data || !data->Valid) return;
    upload_fonts();
    imui_gl_draw(data, width, height);
}

// With keep_square the icon takes the shorter side and is centred: 100 x 40 at (0, 0) gives a 40 x
// 40 square at x = 30.
ImVec4 imui_icon_rect(float x, float y, float w, float h, bool keep_square) {
    if (!keep_square) return ImVec4(x, y, w, h);
    float side = w < h ? w : h;
    return ImVec4(x + (w - side) / 2, y + (h - side) / 2, side, side);
}

ImTextureID imui_texture_id(const Texture* t) { return (ImTextureID)(intptr_t)(t ? t->gl_name : 0); }

// Records the item submitted last, so it has to be called directly after that item's widget.
void imui_mark(const char* label) {
    ImGuiContext* ui = ImGui::GetCurrentContext();
    if (!ui || !label) return;
    ImVec2 min = ImGui::GetItemRectMin(), size = ImGui::GetItemRectSize();
    extra_of(ui).marks.push_back({label, ImVec4(min.x, min.y, size.x, size.y)});
}

bool imui_marked(ImGuiContext* ui, const char* label, ImVec4* rect) {
    // find, unlike extra_of, adds no entry for a context that is unknown.
    auto found = extras.find(ui);
    if (found == extras.end() || !label) return false;
    const std::vector<Mark>& marks = found->second.marks;
    // Searches from the end, so of several items with the same label the one marked last is
    // answered.
    for (size_t i = marks.size(); i-- > 0;)
        if (marks[i].label == label) {
            if (rect) *rect = marks[i].rect;
            return true;
        }
    return false;
}
