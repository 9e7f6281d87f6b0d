/*
 * Implements the device layer on an OpenGL 3.3 core context, on the window's surface or offscreen
 * through EGL. The Api object probes a context once for its capabilities and then makes devices;
 * buffers, surfaces, declarations, sprites and fonts keep a raw pointer to their device and must
 * be released before it. Buffers, declarations and targets are merely noted when set, and
 * BindTarget and DrawIndexedPrimitive turn them into GL state at the draw. Present copies the
 * frame to a second framebuffer for reading back, then to the window. The device records which
 * thread owns the context, and its calls are refused on any other.
 */
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <link.h>

#define EGL_EGLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>
#include <stb_truetype.h>

#include "platform/gfx/null_gfx.h"
#include "platform/gfx/text_lines.h"
#include "platform/gl/gl_api.h"
#include "platform/gl/gl_shaders.h"
#include "platform/gl/gl_textures.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace gfx {

namespace {

constexpr const char* kFontFile = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// The EGL display, opened once and kept for the process. It is terminated
// at exit so that the driver's worker threads are joined before the
// process's own exit checks (the leak checker stops every live thread)
// run over them.
struct EglDisplay {
  // Guards the opening in Display, so concurrent first callers wait for one result. A failed
  // opening is final for the process: ok stays false and is not tried again.
  std::once_flag once;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool ok = false;
};

// Terminating the display unloads the driver, but the driver keeps a few
// allocations to the end; pinning every loaded library first keeps their
// code mapped, so that those allocations are still attributed to the
// driver when the process's exit checks list them.
void PinLoadedLibraries() {
  // The handles dlopen returns are dropped on purpose, since the aim is the no-delete mark.
  // RTLD_NOLOAD keeps this from loading anything new.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
          dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        // Zero tells dl_iterate_phdr to go on to the next library.
        return 0;
      },
      nullptr);
}

// Opens the shared display on the first call and returns the same object afterwards. The software
// choice therefore counts only on that first call; later callers get the display as it was opened.
EglDisplay& Display(bool software) {
  static EglDisplay egl;
  std::call_once(egl.once, [&] {
    // Set before eglInitialize, because the driver is chosen while the display is being opened.
    if (software) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    egl.display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (egl.display == EGL_NO_DISPLAY || !eglInitialize(egl.display, &major, &minor)) return;
    // A static copy, because the exit handler is a plain function pointer and its lambda cannot
    // capture the local reference.
    static EGLDisplay opened = egl.display;
    // Registered once the display is initialised, so a display that failed to open is not
    // terminated, while one that fails a later step still is.
    std::atexit([] {
      PinLoadedLibraries();
      // A context left current here would keep the driver's screen, and
      // so its threads, alive past the terminate.
      eglMakeCurrent(opened, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglTerminate(opened);
      eglReleaseThread();
    });
    if (!eglBindAPI(EGL_OPENGL_API)) return;
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    // Without a matching config the null one is passed on, which leaves the decision to
    // eglCreateContext. The display still counts as usable.
    if (!eglChooseConfig(egl.display, attributes, &egl.config, 1, &count) || count == 0) egl.config = nullptr;
    egl.ok = true;
  });
  return egl;
}

// Returns EGL_NO_CONTEXT both when the display never opened and when the driver refuses 3.3 core;
// GlContext::Valid treats the two alike.
EGLContext CreateContext(EglDisplay& egl) {
  if (!egl.ok) return EGL_NO_CONTEXT;
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                               3,
                               EGL_CONTEXT_MINOR_VERSION,
                               3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  return eglCreateContext(egl.display, egl.config, EGL_NO_CONTEXT, attributes);
}

// The device's context: made on the window's OpenGL surface when the
// window carries one, else through EGL surfaceless.
struct GlContext {
  // Either surface and windowContext are set, or egl and eglContext are. The methods choose by
  // surface. The struct is copied freely and has no destructor, so exactly one holder must call
  // Destroy.
  EglDisplay* egl = nullptr;
  EGLContext eglContext = EGL_NO_CONTEXT;
  plat::GlSurface* surface = nullptr;
  void* windowContext = nullptr;

  // A 3.3 core context on the window when it has a surface that can carry
  // one, else an offscreen one.
  static GlContext Make(plat::Window* window, bool software) {
    GlContext context;
    // A window whose surface refuses a 3.3 context falls through to the offscreen path, and
    // surface then stays null so that the later calls go to EGL.
    if (plat::GlSurface* surface = window != nullptr ? window->GetGlSurface() : nullptr) {
      if (software) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
      if (void* made = surface->CreateContext(3, 3)) {
        context.surface = surface;
        context.windowContext = made;
        return context;
      }
    }
    context.egl = &Display(software);
    context.eglContext = CreateContext(*context.egl);
    return context;
  }
  bool Valid() const { return windowContext != nullptr || eglContext != EGL_NO_CONTEXT; }
  // Needs a valid context: after a failed Make, egl->display may be no display at all.
  bool MakeCurrent() const {
    if (surface != nullptr) return surface->MakeCurrent(windowContext);
    return eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, eglContext) == EGL_TRUE;
  }
  void ReleaseCurrent() const {
    if (surface != nullptr)
      surface->MakeCurrent(nullptr);
    else
      eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  // Callers release the context first: EGL puts off destroying a context that is still current on
  // a thread. Both handles are cleared, so Valid is false afterwards.
  void Destroy() {
    if (surface != nullptr)
      surface->DeleteContext(windowContext);
    else if (eglContext != EGL_NO_CONTEXT)
      eglDestroyContext(egl->display, eglContext);
    windowContext = nullptr;
    eglContext = EGL_NO_CONTEXT;
  }
};

// A core profile has no single extension string, so the names are read one by one by index. Needs
// a current context.
bool HasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i)
    if (std::strcmp(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i))), name) == 0) return true;
  return false;
}

GLuint CompileProgram(const char* vertex, const char* fragment) {
  // The source's length is passed as null, so GL reads it up to its terminator. A compile failure
  // prints the driver's log, cut to fit 1024 bytes.
  auto compile = [](GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[1024];
      glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
      std::fprintf(stderr, "gl: shader: %s\n", log);
    }
    return shader;
  };
  const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // The shaders are still attached, so GL just marks them here and frees them together with the
  // program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  return program;
}

class GlDevice;

// A buffer with a copy of its contents in ordinary memory. Lock hands out a pointer into the copy
// and Unlock uploads the locked range, so reading a buffer back needs no GL call. The copy keeps
// its size for life, so the locked pointer stays valid until Release.
class GlBuffer : public Buffer {
public:
  GlBuffer(GlDevice* device, GLenum target, u32 length, u32 indexSize = 0);
  void Release() override;
  s32 Lock(u32 offset, u32 size, void** data, u32 flags) override;
  s32 Unlock() override;
  u32 Size() const override { return u32(m_shadow.size()); }
  GLuint Name() const { return m_name; }
  // 2 or 4 for an index buffer.
  u32 IndexSize() const { return m_indexSize; }

private:
  // 0 for a vertex buffer.
  u32 m_indexSize;
  GlDevice* m_device;
  GLenum m_target;
  GLuint m_name = 0;
  std::vector<u8> m_shadow;
  bool m_locked = false;
  bool m_readOnly = false;
  u32 m_lockOffset = 0;
  u32 m_lockSize = 0;
};

// The back buffer (renderbuffer 0: the frame) or a depth-stencil
// renderbuffer.
class GlSurface : public Surface {
public:
  // Renderbuffer 0 stands for the back buffer. AttachForBlit and BindTarget rely on this to tell
  // it from a depth surface.
  GlSurface(GlDevice* device, SurfaceDesc desc, GLuint renderbuffer)
      : m_device(device), m_desc(desc), m_renderbuffer(renderbuffer) {}
  void Release() override;
  SurfaceDesc GetDesc() const override { return m_desc; }
  GLuint Renderbuffer() const { return m_renderbuffer; }

private:
  GlDevice* m_device;
  SurfaceDesc m_desc;
  GLuint m_renderbuffer;
};

class GlDeclaration : public VertexDeclaration9 {
public:
  GlDeclaration(GlDevice* device, std::vector<VertexElement9> elements)
      : m_device(device), m_elements(std::move(elements)) {}
  void Release() override;
  // The list is held without the end marker, so its size is the element count the draw passes on.
  const std::vector<VertexElement9>& Elements() const { return m_elements; }

private:
  GlDevice* m_device;
  std::vector<VertexElement9> m_elements;
};

// The sprite batch: quads of glyphs in pixels (upper-left origin), drawn
// with one program sampling an A8 atlas.
class GlSprite : public Sprite {
public:
  explicit GlSprite(GlDevice* device);
  void Release() override;
  s32 OnLostDevice() override { return kOK; }
  s32 OnResetDevice() override { return kOK; }
  // Draws `count` quads of (x, y, u, v) x 6 vertices.
  void Draw(GLuint atlas, const std::vector<float>& vertices, u32 color);

private:
  GlDevice* m_device;
  GLuint m_program = 0;
  GLuint m_vao = 0;
  GLuint m_vbo = 0;
};

class GlFont : public Font9 {
public:
  GlFont(GlDevice* device, s32 height) : m_device(device), m_height(height) {}
  bool Bake();
  void Release() override;
  s32 DrawText(Sprite* sprite, const char* text, s32 count, Rect* rect, u32 format, u32 color) override;
  s32 OnLostDevice() override { return kOK; }
  s32 OnResetDevice() override { return kOK; }

private:
  // Width and height of the square glyph atlas in texels.
  static constexpr int kAtlasSize = 512;
  GlDevice* m_device;
  s32 m_height;
  GLuint m_atlas = 0;
  // Indexed by character minus 32: 'A' (65) is entry 33. SplitTextLines yields characters from 32
  // to 126, so the index stays within 0 to 94.
  stbtt_bakedchar m_chars[96] = {};
  // From the top of a line down to its baseline, in pixels.
  float m_ascent = 0.0f;
};

// Device calls arrive on the owning thread. Most setters store a pointer or a value here or in
// m_shaders and m_samplers. The bound pointers are not owned: the Forget overloads clear them when
// an object is released, and a new kind of bound object needs the same treatment.
class GlDevice : public Device, public GlTextureHost {
public:
  GlDevice(GlContext context, const PresentParameters& parameters);
  void Release() override;

  s32 MakeCurrent() override;
  s32 ReleaseCurrent() override;
  s32 TestCooperativeLevel() override;
  s32 Reset(PresentParameters* parameters) override;
  s32 Present() override;
  s32 BeginScene() override { return Check() ? kOK : kERR_INVALIDCALL; }
  s32 EndScene() override { return Check() ? kOK : kERR_INVALIDCALL; }
  s32 Clear(u32 color) override;
  s32 GetRenderTarget(u32 index, Surface** surface) override;
  s32 CreateDepthStencilSurface(u32 width, u32 height, u32 format, Surface** surface) override;
  // Textures: gl_textures.h. Pools make no difference here.
  s32 CreateTexture(u32 kind, u32 width, u32 height, u32 depth, u32 levels, u32 usage, u32 format, u32,
                    Texture9** texture) override {
    if (texture == nullptr) return kERR_INVALIDCALL;
    *texture = nullptr;
    if (!Check()) return kERR_INVALIDCALL;
    GlTexture* made = nullptr;
    // Goes through a local because Create fills a GlTexture pointer, not the caller's base type;
    // on failure the caller gets whatever null or pointer Create left with its result.
    const s32 result = GlTexture::Create(this, m_s3tc, kind, width, height, depth, levels, usage, format, &made);
    *texture = made;
    return result;
  }
  // A framebuffer blit between textures and the back buffer.
  s32 StretchRect(Surface* source, Surface* destination) override;
  s32 CopyToTextureLevel(Surface* source, Texture9* destination, u32 face, u32 level) override;
  bool Owned() const override { return Check(); }
  void Forget(const GlTexture* texture) override;
  void Forget(const GlSurface* surface);
  s32 CreateVertexBuffer(u32 length, u32 usage, u32 fvf, u32 pool, Buffer** buffer) override;
  s32 CreateIndexBuffer(u32 length, u32 usage, u32 format, u32 pool, Buffer** buffer) override;
  s32 CreateVertexDeclaration(const VertexElement9* elements, VertexDeclaration9** declaration) override;
  // Buffers and declarations are the device's own (GlBuffer,
  // GlDeclaration); the draws read what is bound.
  s32 SetStreamSource(u32 stream, Buffer* buffer, u32 offset, u32 stride) override {
    if (!Check() || stream >= 16) return kERR_INVALIDCALL;
    // Stored until a draw reads it. The cast is unchecked, so the buffer must be one of this
    // device's. The stream's frequency is kept apart and survives a change of buffer.
    m_streams[stream] = {static_cast<GlBuffer*>(buffer), offset, stride};
    return kOK;
  }
  s32 SetStreamSourceFreq(u32 stream, u32 setting) override {
    if (!Check() || stream >= 16) return kERR_INVALIDCALL;
    m_frequencies[stream] = setting;
    return kOK;
  }
  s32 SetIndices(Buffer* buffer) override {
    if (!Check()) return kERR_INVALIDCALL;
    m_indices = static_cast<GlBuffer*>(buffer);
    return kOK;
  }
  s32 SetVertexDeclaration(VertexDeclaration9* declaration) override {
    if (!Check()) return kERR_INVALIDCALL;
    m_declaration = static_cast<GlDeclaration*>(declaration);
    return kOK;
  }
  s32 CreateFont(s32 height, u32 width, u32 weight, u32 mipLevels, bool italic, u32 charSet, u32 outputPrecision,
                 u32 quality, u32 pitchAndFamily, const char* faceName, Font9** font) override;
  s32 CreateSprite(Sprite** sprite) override;
  s32 ReadPresentedFrame(u8* pixels, u32 width, u32 height) override;

  // Shaders, constants, states and draws: gl_shaders.h.
  s32 CreateShader(u32 stage, const u8* region, u32 size, u32 offset, Shader** shader) override {
    if (shader == nullptr) return kERR_INVALIDCALL;
    *shader = nullptr;
    return Check() ? m_shaders.CreateShader(stage, region, size, offset, shader) : kERR_INVALIDCALL;
  }
  s32 SetVertexShader(Shader* shader) override { return Check() ? m_shaders.SetShader(kSHADER_Vertex, shader), kOK : kERR_INVALIDCALL; }
  s32 SetPixelShader(Shader* shader) override { return Check() ? m_shaders.SetShader(kSHADER_Pixel, shader), kOK : kERR_INVALIDCALL; }
  s32 SetVertexShaderConstantF(u32 reg, const float* data, u32 count) override {
    return Check() ? m_shaders.SetConstantsF(true, reg, data, count) : kERR_INVALIDCALL;
  }
  s32 SetVertexShaderConstantI(u32 reg, const s32* data, u32 count) override {
    return Check() ? m_shaders.SetConstantsI(reg, data, count) : kERR_INVALIDCALL;
  }
  s32 SetVertexShaderConstantB(u32 reg, const s32* data, u32 count) override {
    // One boolean register at a time, and the data is tested before data[0] is read.
    return Check() && data != nullptr && count == 1 ? m_shaders.SetConstantB(true, reg, data[0]) : kERR_INVALIDCALL;
  }
  s32 SetPixelShaderConstantF(u32 reg, const float* data, u32 count) override {
    return Check() ? m_shaders.SetConstantsF(false, reg, data, count) : kERR_INVALIDCALL;
  }
  s32 SetPixelShaderConstantB(u32 reg, const s32* data, u32 count) override {
    return Check() && data != nullptr && count == 1 ? m_shaders.SetConstantB(false, reg, data[0]) : kERR_INVALIDCALL;
  }
  // Stages 0 to 15 are texture units 0 to 15 (the shaders' kw_s0 ..
  // kw_s15); the vertex stages hold nothing here.
  s32 SetTexture(u32 stage, Surface* texture) override;
  s32 GetTexture(u32 stage, Surface** texture) override {
    // Cleared before the thread check, so a refused call cannot leave an old pointer with the
    // caller. A stage past the samplers gives null and kOK.
    if (texture != nullptr) *texture = nullptr;
    if (!Check() || texture == nullptr) return kERR_INVALIDCALL;
    if (stage < kMaxSamplerStages) *texture = m_stageTextures[stage];
    return kOK;
  }
  s32 SetSamplerState(u32 stage, u32 type, u32 value) override {
    if (!Check()) return kERR_INVALIDCALL;
    // The vertex samplers hold no textures here, so their states are accepted and dropped before
    // m_samplers could see the stage.
    if (stage >= kVertexSamplerFirst && stage < kVertexSamplerFirst + kVertexSamplerCount) return kOK;
    return m_samplers.Set(stage, type, value);
  }
  s32 SetRenderState(u32 state, u32 value) override {
    return Check() ? m_shaders.SetRenderState(state, value) : kERR_INVALIDCALL;
  }
  // The back buffer draws into the frame; textures made as render targets
  // into a framebuffer of their own, with the depth surface beside them.
  // A new target 0 sets the viewport to the whole of it.
  s32 SetRenderTarget(u32 index, Surface* surface) override {
    // Target 0 must be a surface, since the viewport is taken from its size; the others may be
    // null.
    if (!Check() || index >= 4 || (index == 0 && surface == nullptr)) return kERR_INVALIDCALL;
    m_colourTargets[index] = surface;
    if (index == 0) {
      const SurfaceDesc desc = surface->GetDesc();
      m_viewport = {0, 0, desc.width, desc.height, 0.0f, 1.0f};
      ApplyViewport();
    }
    return kOK;
  }
  s32 SetDepthStencilSurface(Surface* surface) override {
    if (!Check()) return kERR_INVALIDCALL;
    m_depthTarget = surface;
    return kOK;
  }
  // A viewport reaching past colour target 0 is refused and the one set
  // before kept: a depth surface larger than the target it goes with
  // must not stretch the target's draws.
  s32 SetViewport(const Viewport* viewport) override;
  s32 GetViewport(Viewport* viewport) override {
    if (viewport == nullptr || !Check()) return kERR_INVALIDCALL;
    *viewport = m_viewport;
    return kOK;
  }
  s32 SetScissorRect(const Rect* rect) override {
    if (!Check() || rect == nullptr) return kERR_INVALIDCALL;
    m_shaders.SetScissorRect(*rect);
    return kOK;
  }
  s32 DrawIndexedPrimitive(u32 type, s32 baseVertex, u32, u32, u32 firstIndex, u32 primitiveCount) override {
    if (!Check()) return kERR_INVALIDCALL;
    // Must come before the draw: it binds the framebuffer, attaches changed targets and sends the
    // viewport, any of which a sprite, blit or present may have moved since.
    BindTarget();
    GlGeometry geometry;
    if (m_declaration != nullptr) {
      geometry.elements = m_declaration->Elements().data();
      geometry.elementCount = u32(m_declaration->Elements().size());
    }
    // The geometry is built afresh for each draw, so buffers released or rebound in between are
    // picked up. A stream without a buffer passes name 0.
    for (u32 i = 0; i < 16; ++i)
      geometry.streams[i] = {m_streams[i].buffer != nullptr ? m_streams[i].buffer->Name() : 0u, m_streams[i].offset,
                             m_streams[i].stride, m_frequencies[i]};
    if (m_indices != nullptr) {
      geometry.indexBuffer = m_indices->Name();
      geometry.indexSize = m_indices->IndexSize();
    }
    geometry.baseVertex = baseVertex;
    geometry.firstIndex = firstIndex;
    geometry.secondTarget = m_colourTargets[1] != nullptr;
    return m_shaders.Draw(type, primitiveCount, geometry);
  }
  u32 ConstantRingWaits() const { return m_shaders.RingWaits(); }
  // A released buffer or declaration is no longer bound.
  void Forget(const GlBuffer* buffer) {
    // Compares addresses without reading the buffer. Clearing the stream also resets its offset
    // and stride, though not its frequency.
    for (StreamSource& stream : m_streams)
      if (stream.buffer == buffer) stream = {};
    if (m_indices == buffer) m_indices = nullptr;
  }
  void Forget(const GlDeclaration* declaration) {
    if (m_declaration == declaration) m_declaration = nullptr;
  }

  // The ownership test in front of the GL calls: GL works on the calling thread's current context,
  // so a call from another thread would reach the wrong context or none.
  bool Check() const { return plat::CurrentThreadId() == m_owner; }
  // The vertex epilogue when the clip origin cannot be set.
  const char* Epilogue() const {
    // The clip space arriving here has its depth from 0 to w, and GL without clip control wants -w
    // to w. So z = 0 becomes -w and z = w stays w. The text goes in just before the closing brace
    // of main, after gl_Position is set.
    return m_clipControl ? "" : "  gl_Position.y = -gl_Position.y;\n  gl_Position.z = gl_Position.z * 2.0 - gl_Position.w;\n";
  }
  void BindFrame();
  u32 Width() const { return m_parameters.backBufferWidth; }
  u32 Height() const { return m_parameters.backBufferHeight; }
  const std::vector<u8>& FontData();

private:
  void MakeTargets();
  void FreeTargets();
  // Binds the framebuffer the bound targets draw into (false for the
  // frame), attaching them only when they differ from the last attached.
  bool BindTarget();
  // A released texture or surface is no longer a target.
  void ForgetTarget(const Surface* surface);
  // The height of what is drawn into (window y runs up without the clip
  // origin).
  u32 TargetHeight() const;
  u32 TargetWidth() const;
  // Sends the viewport set for the bound targets: drawing into the frame
  // for the glyphs or a present moves GL's own.
  void ApplyViewport();
  // A blit end: the framebuffer `fbo` with the surface at colour 0.
  bool AttachForBlit(Surface* surface, GLuint fbo, GLenum binding);
  // A full-screen window that is minimised shows nothing: its device
  // counts as lost until the window is back.
  bool MinimisedFullScreen() const {
    // Offscreen and windowed devices never count as minimised.
    return m_context.surface != nullptr && !m_parameters.windowed && m_context.surface->IsMinimized();
  }
  // The window waits for the retrace as the interval asks; false when the
  // driver refuses (presents are then paced here).
  void ApplySwapInterval();
  void PaceToRefresh();

  GlContext m_context;
  PresentParameters m_parameters;
  std::uint64_t m_owner;
  // Set in the constructor. Shader sources depend on it, so it must be known before m_shaders.Init
  // and before a sprite is made.
  bool m_clipControl = false;
  GLuint m_frameFbo = 0, m_frameColor = 0, m_frameDepth = 0;
  GLuint m_presentedFbo = 0, m_presentedColor = 0;
  GLuint m_vao = 0;
  // False also without a window surface, so Present paces itself in that case.
  bool m_swapIntervalApplied = false;
  std::chrono::steady_clock::time_point m_lastPresent{};
  std::vector<u8> m_fontData;
  GlShaderState m_shaders;
  Viewport m_viewport = {0, 0, 0, 0, 0.0f, 1.0f};
  struct StreamSource {
    GlBuffer* buffer;
    u32 offset;
    u32 stride;
  };
  StreamSource m_streams[16] = {};
  // One per stream from the start, so a stream whose frequency was never set has a defined value
  // at the draw.
  u32 m_frequencies[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  GlBuffer* m_indices = nullptr;
  GlDeclaration* m_declaration = nullptr;
  bool m_s3tc = false;
  GlSamplers m_samplers;
  Surface* m_stageTextures[kMaxSamplerStages] = {};
  Surface* m_colourTargets[4] = {};
  Surface* m_depthTarget = nullptr;
  GLuint m_targetFbo = 0;
  // What m_targetFbo has attached, valid while m_attachmentsCurrent.
  Surface* m_attachedColour[4] = {};
  Surface* m_attachedDepth = nullptr;
  // Says whether the attachments in m_targetFbo can be reused. ForgetTarget clears it, since a
  // pointer comparison alone could match a new object at an old address.
  bool m_attachmentsCurrent = false;
  // The first is the reading end of a blit, the second the drawing end.
  GLuint m_blitFbos[2] = {0, 0};
};

class GlApi : public Api {
public:
  explicit GlApi(plat::Window* window) : m_window(window) {}
  // Offscreen (no window surface to draw into), the display is the
  // device's own: its one mode is the given size.
  GlApi(plat::Window* window, u32 offscreenWidth, u32 offscreenHeight) : m_window(window) {
    const bool offscreen = window == nullptr || window->GetGlSurface() == nullptr;
    // Replaces the desktop modes the member starts with. Both sizes must be non-zero, otherwise
    // the desktop's list stays.
    if (offscreen && offscreenWidth > 0 && offscreenHeight > 0)
      m_modes = {DisplayModeDesc{offscreenWidth, offscreenHeight, 60, kFMT_X8R8G8B8}};
  }
  void Release() override { delete this; }
  u32 GetAdapterCount() override { return 1; }
  s32 GetAdapterDescription(u32 adapter, char description[512]) override {
    if (adapter != 0) return kERR_INVALIDCALL;
    // Before a successful probe there is no renderer name, and "OpenGL" stands in. A longer name
    // is cut to the 512 bytes of the buffer.
    std::snprintf(description, 512, "%s", m_renderer.empty() ? "OpenGL" : m_renderer.c_str());
    return kOK;
  }
  s32 GetAdapterDisplayMode(u32 adapter, DisplayModeDesc* mode) override {
    if (adapter != 0 || mode == nullptr) return kERR_INVALIDCALL;
    *mode = {1920, 1080, 60, kFMT_X8R8G8B8};
    return kOK;
  }
  u32 GetAdapterModeCount(u32 adapter, u32 format) override {
    return adapter == 0 && format == kFMT_X8R8G8B8 ? u32(m_modes.size()) : 0;
  }
  s32 EnumAdapterModes(u32 adapter, u32 format, u32 index, DisplayModeDesc* mode) override {
    if (adapter != 0 || format != kFMT_X8R8G8B8 || index >= m_modes.size() || mode == nullptr)
      return kERR_INVALIDCALL;
    *mode = m_modes[index];
    return kOK;
  }
  s32 GetDeviceCaps(u32 adapter, u32 deviceType, Caps* caps) override;
  // Every format but the block formats of a context without S3TC.
  s32 CheckDeviceFormat(u32, u32 deviceType, u32, u32, u32, u32 checkFormat) override {
    // Probes on demand, so formats can be asked about before the capabilities.
    Probe(deviceType);
    if (!m_core || (FormatIsBlockCompressed(checkFormat) && !m_s3tc)) return kERR_NOTAVAILABLE;
    return kOK;
  }
  s32 CreateDevice(u32 adapter, u32 deviceType, void* focusWindow, u32 behaviourFlags,
                   PresentParameters* parameters, Device** device) override;

private:
  // Opens the display and tries a 3.3 core context once.
  void Probe(u32 deviceType);

  plat::Window* m_window;
  std::vector<DisplayModeDesc> m_modes = DesktopDisplayModes();
  bool m_probed = false;
  bool m_core = false;
  bool m_s3tc = false;
  std::string m_renderer;
};

// --- GlApi ----------------------------------------------------------------------

void GlApi::Probe(u32 deviceType) {
  // Marked as done before trying, so a machine without a context is not probed again. The device
  // type of the first call decides for the life of this object.
  if (m_probed) return;
  m_probed = true;
  // A device already current on this thread (offscreen) stays current.
  const EGLDisplay previousDisplay = eglGetCurrentDisplay();
  // The probe makes a context of its own current, which would unseat a device already running on
  // this thread; the EGL one is put back at the end.
  const EGLContext previous = eglGetCurrentContext();
  GlContext context = GlContext::Make(m_window, deviceType == kDEVTYPE_REF);
  if (!context.Valid()) return;
  if (context.MakeCurrent()) {
    m_core = true;
    m_s3tc = HasExtension("GL_EXT_texture_compression_s3tc");
    if (const GLubyte* renderer = glGetString(GL_RENDERER)) m_renderer = reinterpret_cast<const char*>(renderer);
  }
  // Released before it is destroyed, and before the earlier context is made current again.
  context.ReleaseCurrent();
  context.Destroy();
  if (previous != EGL_NO_CONTEXT)
    eglMakeCurrent(previousDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, previous);
}

s32 GlApi::GetDeviceCaps(u32 adapter, u32 deviceType, Caps* caps) {
  if (adapter != 0 || caps == nullptr) return kERR_INVALIDCALL;
  Probe(deviceType);
  *caps = {deviceType, 0, 0, 0, 0, 0};
  // Without a core context the shader versions stay 0, which is how the caller learns that the
  // machine cannot run shaders.
  if (m_core) {
    // A 3.3 core context does all the minimum asks of shader model 3.0.
    caps->primitiveMiscCaps = kPMISCCAPS_INDEPENDENTWRITEMASKS;
    caps->stencilCaps = kSTENCILCAPS_TWOSIDED;
    caps->vertexShaderVersion = 0xFFFE0300u;
    caps->pixelShaderVersion = 0xFFFF0300u;
  }
  return kOK;
}

s32 GlApi::CreateDevice(u32 adapter, u32 deviceType, void* focusWindow, u32, PresentParameters* parameters,
                        Device** device) {
  if (device == nullptr || parameters == nullptr || adapter != 0) return kERR_INVALIDCALL;
  *device = nullptr;
  // Done before the device's context exists, so that the probe's temporary context does not
  // displace it.
  Probe(deviceType);
  // The focus window given here wins over the one the Api was made with.
  plat::Window* window = focusWindow != nullptr ? static_cast<plat::Window*>(focusWindow) : m_window;
  GlContext context = GlContext::Make(window, deviceType == kDEVTYPE_REF);
  if (!context.Valid()) return kERR_NOTAVAILABLE;
  *device = new GlDevice(context, *parameters);
  return kOK;
}

// --- GlDevice -------------------------------------------------------------------

GlDevice::GlDevice(GlContext context, const PresentParameters& parameters)
    : m_context(context), m_parameters(parameters), m_owner(plat::CurrentThreadId()) {
  m_context.MakeCurrent();
  m_clipControl = HasExtension("GL_ARB_clip_control");
  if (m_clipControl) glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glGenVertexArrays(1, &m_vao);
  m_shaders.Init(m_clipControl);
  m_s3tc = HasExtension("GL_EXT_texture_compression_s3tc");
  m_samplers.Init();
  glGenFramebuffers(1, &m_targetFbo);
  glGenFramebuffers(2, m_blitFbos);
  // Needs the current context and leaves the frame bound with the viewport covering it.
  MakeTargets();
  ApplySwapInterval();
}

void GlDevice::Release() {
  // GL names are deleted only if the context can be made current on this thread; the context
  // itself is given up and destroyed in either case, and that must come last.
  if (m_context.MakeCurrent()) {
    FreeTargets();
    glDeleteFramebuffers(1, &m_targetFbo);
    glDeleteFramebuffers(2, m_blitFbos);
    m_samplers.Free();
    glDeleteVertexArrays(1, &m_vao);
    m_shaders.Free();
  }
  m_context.ReleaseCurrent();
  m_context.Destroy();
  delete this;
}

void GlDevice::ApplySwapInterval() {
  // Short-circuits without a surface, leaving false. An interval other than kPRESENT_INTERVAL_ONE
  // asks for 0, no waiting.
  m_swapIntervalApplied =
      m_context.surface != nullptr &&
      m_context.surface->SetSwapInterval(m_parameters.presentationInterval == kPRESENT_INTERVAL_ONE ? 1 : 0);
}

void GlDevice::PaceToRefresh() {
  const auto period = std::chrono::microseconds(16667);
  const auto now = std::chrono::steady_clock::now();
  // The first present finds the zero time point, whose due time is normally long past, and does
  // not sleep.
  const auto due = m_lastPresent + period;
  if (now < due) std::this_thread::sleep_until(due);
  // Keeps the due time, not the wake-up time, so oversleeping does not add up. With a last present
  // at 100 ms, a call at 105 sleeps until 116.667 and stores that. A call at 130 does not sleep
  // and stores 130, so a slow frame is not followed by a burst of quick ones.
  m_lastPresent = now < due ? due : now;
}

s32 GlDevice::TestCooperativeLevel() {
  if (!Check()) return kERR_INVALIDCALL;
  return MinimisedFullScreen() ? kERR_DEVICELOST : kOK;
}

void GlDevice::MakeTargets() {
  // At least 1 by 1, since a renderbuffer of size zero leaves the framebuffer incomplete.
  const GLsizei width = GLsizei(Width() > 0 ? Width() : 1);
  const GLsizei height = GLsizei(Height() > 0 ? Height() : 1);
  glGenFramebuffers(1, &m_frameFbo);
  glGenRenderbuffers(1, &m_frameColor);
  glGenRenderbuffers(1, &m_frameDepth);
  glBindRenderbuffer(GL_RENDERBUFFER, m_frameColor);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, m_frameDepth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, m_frameFbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_frameColor);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_frameDepth);
  glGenFramebuffers(1, &m_presentedFbo);
  glGenRenderbuffers(1, &m_presentedColor);
  glBindRenderbuffer(GL_RENDERBUFFER, m_presentedColor);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, m_presentedFbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_presentedColor);
  glClearColor(0, 0, 0, 1);
  // The presented framebuffer is still bound here, so a frame read before the first present is
  // black instead of undefined.
  glClear(GL_COLOR_BUFFER_BIT);
  // A new back buffer is drawn into whole, as after a reset.
  m_viewport = {0, 0, u32(width), u32(height), 0.0f, 1.0f};
  BindFrame();
}

void GlDevice::FreeTargets() {
  glDeleteFramebuffers(1, &m_frameFbo);
  glDeleteFramebuffers(1, &m_presentedFbo);
  glDeleteRenderbuffers(1, &m_frameColor);
  glDeleteRenderbuffers(1, &m_frameDepth);
  glDeleteRenderbuffers(1, &m_presentedColor);
  // Zeroed names are ignored by the glDelete calls, so a second call is harmless.
  m_frameFbo = m_presentedFbo = m_frameColor = m_frameDepth = m_presentedColor = 0;
}

// Binds the frame for drawing and reading, with GL's viewport over the whole of it. The device's
// m_viewport is untouched, and ApplyViewport sends it again at the next BindTarget.
void GlDevice::BindFrame() {
  glBindFramebuffer(GL_FRAMEBUFFER, m_frameFbo);
  glViewport(0, 0, GLsizei(Width()), GLsizei(Height()));
}

// Takes over the device for the calling thread. The owner changes only after the context is
// current, so a failed attempt leaves the former owner in place. The former thread has to call
// ReleaseCurrent first, as a context can be current on one thread at a time.
s32 GlDevice::MakeCurrent() {
  if (!m_context.MakeCurrent()) return kERR_INVALIDCALL;
  m_owner = plat::CurrentThreadId();
  return kOK;
}

s32 GlDevice::ReleaseCurrent() {
  if (!Check()) return kERR_INVALIDCALL;
  // Sends off the commands queued so far before the context leaves this thread.
  glFlush();
  m_context.ReleaseCurrent();
  // No owner: device calls are refused until some thread calls MakeCurrent.
  m_owner = 0;
  return kOK;
}

s32 GlDevice::Reset(PresentParameters* parameters) {
  if (!Check() || parameters == nullptr) return kERR_INVALIDCALL;
  // A size of 0 (a window's) keeps the current one, and the caller learns it.
  if (parameters->backBufferWidth == 0) parameters->backBufferWidth = m_parameters.backBufferWidth;
  if (parameters->backBufferHeight == 0) parameters->backBufferHeight = m_parameters.backBufferHeight;
  // Compared before m_parameters is overwritten below; afterwards the two would look equal.
  const bool resized = parameters->backBufferWidth != m_parameters.backBufferWidth ||
                       parameters->backBufferHeight != m_parameters.backBufferHeight;
  const bool interval = parameters->presentationInterval != m_parameters.presentationInterval;
  m_parameters = *parameters;
  // With an unchanged size the targets and their contents are kept. Otherwise the frame starts
  // anew, and MakeTargets resets the viewport.
  if (resized) {
    FreeTargets();
    MakeTargets();
  }
  if (interval) ApplySwapInterval();
  return kOK;
}

s32 GlDevice::Present() {
  if (!Check()) return kERR_INVALIDCALL;
  // Shaders the effects added since the last present are kept for the
  // next start.
  m_shaders.SaveShaderCache();
  const GLint width = GLint(Width()), height = GLint(Height());
  // The frame stays bound for reading through both copies. The first has equal sizes and no flip,
  // so the presented rows match the frame's.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_frameFbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_presentedFbo);
  glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  if (m_context.surface != nullptr) {
    // The presented copy is already up to date here, so ReadPresentedFrame works even while the
    // window is minimised.
    if (MinimisedFullScreen()) {
      BindFrame();
      return kERR_DEVICELOST;
    }
    // The window's framebuffer has its origin at the bottom: the frame is
    // copied upside down, stretched to the drawable as a window's client
    // area stretches a back buffer.
    int drawableWidth = 0, drawableHeight = 0;
    m_context.surface->GetDrawableSize(&drawableWidth, &drawableHeight);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const bool same = drawableWidth == width && drawableHeight == height;
    // Giving the destination's y from drawableHeight down to 0 does the flip: row 0 of the frame
    // lands at the window's top. Filtering is linear only when the sizes differ, so a 1:1 copy
    // stays exact.
    glBlitFramebuffer(0, 0, width, height, 0, drawableHeight, drawableWidth, 0, GL_COLOR_BUFFER_BIT,
                      same ? GL_NEAREST : GL_LINEAR);
    m_context.surface->SwapBuffers();
  }
  BindFrame();
  glFlush();
  // Without a display (or a driver that keeps the interval) to wait for, a
  // present waits for the next tick of 60 Hz.
  if (m_parameters.presentationInterval == kPRESENT_INTERVAL_ONE && !m_swapIntervalApplied) PaceToRefresh();
  return kOK;
}

s32 GlDevice::Clear(u32 color) {
  if (!Check()) return kERR_INVALIDCALL;
  // BindTarget leaves the device's own viewport set when it draws into a texture. For the frame,
  // BindFrame widens GL's viewport, which glClear ignores.
  if (!BindTarget()) BindFrame();
  // The clear fills the viewport, as the device's clear without
  // rectangles does: a viewport smaller than target 0 clears that part.
  const bool part = m_viewport.x != 0 || m_viewport.y != 0 || m_viewport.width < TargetWidth() ||
                    m_viewport.height < TargetHeight();
  // glClear heeds the scissor and not the viewport, so a partial viewport becomes a scissor box.
  // On a 1280x720 target, a viewport of 640x720 at the origin clears the left half. The y needs no
  // flip, because target rows and GL rows run alike.
  if (part) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(GLint(m_viewport.x), GLint(m_viewport.y), GLsizei(m_viewport.width), GLsizei(m_viewport.height));
  }
  // The colour is packed as alpha, red, green, blue from the top byte down: 0x80FF0000 clears to
  // red 1.0 with alpha 128/255, about 0.5.
  glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
               float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
  glClearDepth(1.0);
  glClearStencil(0);
  // A clear fills every plane whatever the draws' write masks were: GL
  // would otherwise keep the depth of a target whose last draw wrote none.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFFFFFFFFu);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (part) glDisable(GL_SCISSOR_TEST);
  return kOK;
}

// Returns true when target 0 is a texture, with m_targetFbo bound, and false when drawing goes to
// the frame. A null target 0 and a back buffer surface both fail the cast and so mean the frame;
// other targets and a separate depth surface play no part then.
bool GlDevice::BindTarget() {
  ApplyViewport();
  auto* colour0 = dynamic_cast<GlTexture*>(m_colourTargets[0]);
  if (colour0 == nullptr) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameFbo);
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, m_targetFbo);
  // Attaching is skipped when the four colour targets and the depth match what was attached last,
  // as they do for a run of draws into one target.
  if (m_attachmentsCurrent && std::equal(m_colourTargets, m_colourTargets + 4, m_attachedColour) &&
      m_depthTarget == m_attachedDepth)
    return true;
  GLenum buffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
  for (u32 i = 0; i < 4; ++i) {
    auto* colour = dynamic_cast<GlTexture*>(m_colourTargets[i]);
    // Depth and volume textures, and surfaces that are not textures, are not attached as colour.
    // The slot then gets texture 0, which detaches what an earlier set of targets left there.
    const bool drawn = colour != nullptr && !colour->IsDepth() && colour->Kind() != kTEXKIND_VOLUME;
    // A cube is drawn into through its first face, at level 0.
    const GLenum face = drawn && colour->Kind() == kTEXKIND_CUBE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, face, drawn ? colour->Name() : 0, 0);
    if (drawn) buffers[i] = GL_COLOR_ATTACHMENT0 + i;
  }
  // Output i goes to attachment i, or nowhere for an empty slot. With targets 0 and 2 set, the
  // list is attachment 0, none, attachment 2, none.
  glDrawBuffers(4, buffers);
  // The depth beside the textures: a depth-stencil surface or texture;
  // the back buffer's own depth belongs to the frame.
  auto* depthSurface = dynamic_cast<GlSurface*>(m_depthTarget);
  auto* depthTexture = dynamic_cast<GlTexture*>(m_depthTarget);
  // Runs even without a depth texture: attaching 0 detaches the earlier depth, whether that was a
  // texture or a renderbuffer. A depth surface is attached after it, so that it is not detached
  // again.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                         depthTexture != nullptr && depthTexture->IsDepth() ? depthTexture->Name() : 0, 0);
  if (depthSurface != nullptr && depthSurface->Renderbuffer() != 0)
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depthSurface->Renderbuffer());
  // Remembered after attaching, for the comparison at the next call.
  std::copy(m_colourTargets, m_colourTargets + 4, m_attachedColour);
  m_attachedDepth = m_depthTarget;
  m_attachmentsCurrent = true;
  return true;
}

// The size of what BindTarget would bind, by the same cast: the texture at target 0, else the back
// buffer.
u32 GlDevice::TargetWidth() const {
  auto* colour0 = dynamic_cast<GlTexture*>(m_colourTargets[0]);
  return colour0 != nullptr ? colour0->GetDesc().width : Width();
}

u32 GlDevice::TargetHeight() const {
  auto* colour0 = dynamic_cast<GlTexture*>(m_colourTargets[0]);
  return colour0 != nullptr ? colour0->GetDesc().height : Height();
}

s32 GlDevice::SetTexture(u32 stage, Surface* texture) {
  if (!Check()) return kERR_INVALIDCALL;
  // The vertex stages and anything beyond are accepted without effect.
  if (stage >= kMaxSamplerStages) return kOK;
  m_stageTextures[stage] = texture;
  auto* made = dynamic_cast<GlTexture*>(texture);
  // Bound at once, not at the draw. Code that binds textures for other purposes must therefore
  // keep off the stage units, as the glyph atlas does.
  glActiveTexture(GL_TEXTURE0 + stage);
  // One kind bound at a time: the unit's other targets are emptied.
  for (GLenum target : {GLenum(GL_TEXTURE_2D), GLenum(GL_TEXTURE_CUBE_MAP), GLenum(GL_TEXTURE_3D)})
    glBindTexture(target, made != nullptr && made->Target() == target ? made->Name() : 0);
  return kOK;
}

void GlDevice::Forget(const GlTexture* texture) {
  for (u32 stage = 0; stage < kMaxSamplerStages; ++stage)
    if (m_stageTextures[stage] == texture) m_stageTextures[stage] = nullptr;
  ForgetTarget(texture);
}

void GlDevice::Forget(const GlSurface* surface) { ForgetTarget(surface); }

void GlDevice::ForgetTarget(const Surface* surface) {
  // If target 0 goes, it becomes null and later draws go into the frame. The viewport keeps its
  // last values.
  for (Surface*& target : m_colourTargets)
    if (target == surface) target = nullptr;
  if (m_depthTarget == surface) m_depthTarget = nullptr;
  // Another object may come to live at its address: the attachments are
  // built again on the next draw into textures.
  if (std::find(m_attachedColour, m_attachedColour + 4, surface) != m_attachedColour + 4 ||
      m_attachedDepth == surface)
    m_attachmentsCurrent = false;
}

void GlSurface::Release() {
  // Forgotten first, so the device holds no pointer to the object once it is deleted. The
  // renderbuffer is deleted only on the owning thread; for the back buffer there is none to
  // delete.
  m_device->Forget(this);
  if (m_renderbuffer != 0 && m_device->Check()) glDeleteRenderbuffers(1, &m_renderbuffer);
  delete this;
}

// Binds one end of a blit and says whether it is usable. A colour texture is attached to `fbo`;
// the back buffer uses the frame's framebuffer instead and leaves `fbo` alone. Depth and volume
// textures and depth surfaces are refused.
bool GlDevice::AttachForBlit(Surface* surface, GLuint fbo, GLenum binding) {
  if (auto* texture = dynamic_cast<GlTexture*>(surface)) {
    if (texture->IsDepth() || texture->Kind() == kTEXKIND_VOLUME) return false;
    glBindFramebuffer(binding, fbo);
    const GLenum face = texture->Kind() == kTEXKIND_CUBE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
    glFramebufferTexture2D(binding, GL_COLOR_ATTACHMENT0, face, texture->Name(), 0);
    return glCheckFramebufferStatus(binding) == GL_FRAMEBUFFER_COMPLETE;
  }
  auto* plain = dynamic_cast<GlSurface*>(surface);
  if (plain == nullptr || plain->Renderbuffer() != 0) return false;
  glBindFramebuffer(binding, m_frameFbo);
  return true;
}

s32 GlDevice::StretchRect(Surface* source, Surface* destination) {
  // GL leaves a blit onto itself undefined where the areas overlap, so the same surface at both
  // ends is refused.
  if (!Check() || source == nullptr || destination == nullptr || source == destination) return kERR_INVALIDCALL;
  if (!AttachForBlit(source, m_blitFbos[0], GL_READ_FRAMEBUFFER) ||
      !AttachForBlit(destination, m_blitFbos[1], GL_DRAW_FRAMEBUFFER)) {
    // The first end may already be bound when the second fails, so the frame is bound again for
    // reading and drawing.
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameFbo);
    return kERR_INVALIDCALL;
  }
  const SurfaceDesc from = source->GetDesc(), to = destination->GetDesc();
  const bool same = from.width == to.width && from.height == to.height;
  // Empties the errors left by earlier calls, so that the check after the blit speaks for the blit
  // alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBlitFramebuffer(0, 0, GLint(from.width), GLint(from.height), 0, 0, GLint(to.width), GLint(to.height),
                    GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
  const bool ok = glGetError() == GL_NO_ERROR;
  glBindFramebuffer(GL_FRAMEBUFFER, m_frameFbo);
  return ok ? kOK : kERR_INVALIDCALL;
}

s32 GlDevice::CopyToTextureLevel(Surface* source, Texture9* destination, u32 face, u32 level) {
  // A destination that is not a GlTexture becomes null here and is refused below.
  auto* to = dynamic_cast<GlTexture*>(destination);
  if (!Check() || source == nullptr || to == nullptr) return kERR_INVALIDCALL;
  if (!AttachForBlit(source, m_blitFbos[0], GL_READ_FRAMEBUFFER)) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameFbo);
    return kERR_INVALIDCALL;
  }
  // The source is bound for reading by now, and the texture copies from whatever is bound there.
  // It gets the source's description because the framebuffer alone does not tell its size.
  const s32 result = to->CopyFromReadFramebuffer(source->GetDesc(), face, level);
  glBindFramebuffer(GL_FRAMEBUFFER, m_frameFbo);
  return result;
}

s32 GlDevice::SetViewport(const Viewport* viewport) {
  if (viewport == nullptr || !Check()) return kERR_INVALIDCALL;
  // Summed in 64 bits: x = 16 with width 0xFFFFFFF8 would wrap to 8 in 32 bits and pass. A
  // viewport ending exactly at the target's edge is allowed.
  if (std::uint64_t(viewport->x) + viewport->width > TargetWidth() ||
      std::uint64_t(viewport->y) + viewport->height > TargetHeight())
    return kERR_INVALIDCALL;
  m_viewport = *viewport;
  ApplyViewport();
  return kOK;
}

void GlDevice::ApplyViewport() {
  // Row y of the target is GL's row y either way: the upper-left clip
  // origin, or without it the vertex epilogue's flip of y, puts the top of
  // the picture at the lowest row of the viewport.
  glViewport(GLint(m_viewport.x), GLint(m_viewport.y), GLsizei(m_viewport.width), GLsizei(m_viewport.height));
  glDepthRange(m_viewport.minZ, m_viewport.maxZ);
}

// Each call makes a new surface object standing for the back buffer, which the caller must
// release. Its size is the one at the time of the call and does not follow a later Reset.
s32 GlDevice::GetRenderTarget(u32 index, Surface** surface) {
  if (surface == nullptr) return kERR_INVALIDCALL;
  *surface = nullptr;
  if (!Check()) return kERR_INVALIDCALL;
  if (index != 0) return kERR_NOTAVAILABLE;
  *surface = new GlSurface(this, {m_parameters.backBufferFormat, Width(), Height()}, 0);
  return kOK;
}

s32 GlDevice::CreateDepthStencilSurface(u32 width, u32 height, u32 format, Surface** surface) {
  if (surface == nullptr) return kERR_INVALIDCALL;
  *surface = nullptr;
  if (!Check() || width == 0 || height == 0) return kERR_INVALIDCALL;
  GLuint renderbuffer = 0;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // The storage is 24-bit depth with 8-bit stencil whatever the format asked for; the surface's
  // description still reports that format.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(width), GLsizei(height));
  *surface = new GlSurface(this, {format, width, height}, renderbuffer);
  return kOK;
}

s32 GlDevice::CreateVertexBuffer(u32 length, u32, u32, u32, Buffer** buffer) {
  if (buffer == nullptr) return kERR_INVALIDCALL;
  *buffer = nullptr;
  if (!Check() || length == 0) return kERR_INVALIDCALL;
  *buffer = new GlBuffer(this, GL_ARRAY_BUFFER, length);
  return kOK;
}

s32 GlDevice::CreateIndexBuffer(u32 length, u32, u32 format, u32, Buffer** buffer) {
  if (buffer == nullptr) return kERR_INVALIDCALL;
  *buffer = nullptr;
  // The format decides the index size the draw uses: 4 bytes for kFMT_INDEX32, 2 for kFMT_INDEX16.
  if (!Check() || length == 0 || (format != kFMT_INDEX16 && format != kFMT_INDEX32)) return kERR_INVALIDCALL;
  *buffer = new GlBuffer(this, GL_ELEMENT_ARRAY_BUFFER, length, format == kFMT_INDEX32 ? 4 : 2);
  return kOK;
}

s32 GlDevice::CreateVertexDeclaration(const VertexElement9* elements, VertexDeclaration9** declaration) {
  if (declaration == nullptr || elements == nullptr) return kERR_INVALIDCALL;
  *declaration = nullptr;
  if (!Check()) return kERR_INVALIDCALL;
  std::vector<VertexElement9> list;
  while (list.size() < 64 && elements[list.size()].stream != 0xFF) list.push_back(elements[list.size()]);
  // The copy stops at the element whose stream is 0xFF, which is not stored. A list with no such
  // end within its first 64 elements is refused, which bounds the reading: 63 elements and an end
  // pass.
  if (list.size() == 64) return kERR_INVALIDCALL;
  *declaration = new GlDeclaration(this, std::move(list));
  return kOK;
}

// Reads the font file once and keeps it for all fonts of the device. A failure leaves the data
// empty, so the next font tries the file again.
const std::vector<u8>& GlDevice::FontData() {
  if (!m_fontData.empty()) return m_fontData;
  if (std::FILE* file = std::fopen(kFontFile, "rb")) {
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (size > 0) {
      m_fontData.resize(size_t(size));
      // A short read counts as a failure: the data is dropped so that half a font is not parsed.
      if (std::fread(m_fontData.data(), 1, m_fontData.size(), file) != m_fontData.size()) m_fontData.clear();
    }
    std::fclose(file);
  }
  return m_fontData;
}

s32 GlDevice::CreateFont(s32 height, u32, u32, u32, bool, u32, u32, u32, u32, const char*, Font9** font) {
  if (font == nullptr) return kERR_INVALIDCALL;
  *font = nullptr;
  // The pixel height is the one property used; the face, weight and the rest are ignored.
  if (!Check() || height <= 0 || height > 200) return kERR_INVALIDCALL;
  GlFont* made = new GlFont(this, height);
  if (!made->Bake()) {
    // Release instead of delete, so that an atlas, had one been made, would go too.
    made->Release();
    return kERR_NOTAVAILABLE;
  }
  *font = made;
  return kOK;
}

s32 GlDevice::CreateSprite(Sprite** sprite) {
  if (sprite == nullptr) return kERR_INVALIDCALL;
  *sprite = nullptr;
  if (!Check()) return kERR_INVALIDCALL;
  *sprite = new GlSprite(this);
  return kOK;
}

s32 GlDevice::ReadPresentedFrame(u8* pixels, u32 width, u32 height) {
  // The size must match the back buffer exactly, and the caller's memory must hold width * height
  // * 4 bytes.
  if (!Check() || pixels == nullptr || width != Width() || height != Height()) return kERR_INVALIDCALL;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_presentedFbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Row 0 of the frame is its top row (upper-left origin).
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  BindFrame();
  return kOK;
}

// --- GlBuffer -------------------------------------------------------------------

GlBuffer::GlBuffer(GlDevice* device, GLenum target, u32 length, u32 indexSize)
    : m_indexSize(indexSize), m_device(device), m_target(target), m_shadow(length, 0) {
  // The GL storage is made without contents, while the copy in memory starts as zeros; bytes reach
  // GL as they are locked and unlocked.
  glGenBuffers(1, &m_name);
  glBindBuffer(m_target, m_name);
  glBufferData(m_target, GLsizeiptr(length), nullptr, GL_DYNAMIC_DRAW);
}

void GlBuffer::Release() {
  // GL is touched on the owning thread alone, but the bindings are forgotten on any thread, before
  // the object is deleted.
  if (m_device->Check()) glDeleteBuffers(1, &m_name);
  m_device->Forget(this);
  delete this;
}

void GlDeclaration::Release() {
  m_device->Forget(this);
  delete this;
}

// One lock at a time: a second one before Unlock is refused, with null in the out pointer.
s32 GlBuffer::Lock(u32 offset, u32 size, void** data, u32 flags) {
  if (data != nullptr) *data = nullptr;
  if (!m_device->Check() || data == nullptr || m_locked) return kERR_INVALIDCALL;
  const std::uint64_t total = m_shadow.size();
  // A size of 0 means up to the end: in a 100-byte buffer, offset 40 locks 60 bytes. The 64-bit
  // arithmetic keeps a huge size from wrapping: offset 16 with size 0xFFFFFFF8 is refused instead
  // of ending at 8.
  const std::uint64_t length = size == 0 ? (offset <= total ? total - offset : 0) : size;
  if (offset > total || offset + length > total) return kERR_INVALIDCALL;
  m_locked = true;
  m_readOnly = (flags & kLOCK_READONLY) != 0;
  m_lockOffset = offset;
  m_lockSize = u32(length);
  *data = m_shadow.data() + offset;
  return kOK;
}

s32 GlBuffer::Unlock() {
  if (!m_device->Check() || !m_locked) return kERR_INVALIDCALL;
  m_locked = false;
  // A read-only lock changed nothing and skips the upload, so anything written through one would
  // stay in the copy without reaching GL at this point.
  if (m_readOnly || m_lockSize == 0) return kOK;
  // The index buffer binding belongs to the bound vertex array, so without this an index buffer's
  // upload would change the array left bound by a draw.
  glBindVertexArray(0);
  glBindBuffer(m_target, m_name);
  glBufferSubData(m_target, GLintptr(m_lockOffset), GLsizeiptr(m_lockSize), m_shadow.data() + m_lockOffset);
  return kOK;
}

// --- GlSprite and GlFont ------------------------------------------------------------

GlSprite::GlSprite(GlDevice* device) : m_device(device) {
  // Turns pixels into clip space: x = 0 gives -1 and y = 0 gives +1, the top. The epilogue is
  // added when GL's own clip origin is in force, so glyphs land the same way up as the rest.
  const std::string vertex = std::string(
                                 "#version 330 core\n"
                                 "layout(location = 0) in vec4 a_vertex;\n"
                                 "uniform vec2 u_size;\n"
                                 "out vec2 v_uv;\n"
                                 "void main() {\n"
                                 "  v_uv = a_vertex.zw;\n"
                                 "  gl_Position = vec4(a_vertex.x / u_size.x * 2.0 - 1.0, 1.0 - a_vertex.y / u_size.y "
                                 "* 2.0, 0.0, 1.0);\n") +
                             device->Epilogue() + "}\n";
  const char* fragment =
      "#version 330 core\n"
      "in vec2 v_uv;\n"
      "uniform sampler2D u_atlas;\n"
      "uniform vec4 u_color;\n"
      "out vec4 o_color;\n"
      "void main() { o_color = vec4(u_color.rgb, u_color.a * texture(u_atlas, v_uv).r); }\n";
  m_program = CompileProgram(vertex.c_str(), fragment);
  glGenVertexArrays(1, &m_vao);
  glGenBuffers(1, &m_vbo);
  glBindVertexArray(m_vao);
  glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
  glEnableVertexAttribArray(0);
  // A vertex is four floats, 16 bytes: x and y in pixels, then u and v. The vertex array remembers
  // this layout, so Draw just binds it.
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glBindVertexArray(0);
}

void GlSprite::Release() {
  if (m_device->Check()) {
    glDeleteProgram(m_program);
    glDeleteBuffers(1, &m_vbo);
    glDeleteVertexArrays(1, &m_vao);
  }
  delete this;
}

void GlSprite::Draw(GLuint atlas, const std::vector<float>& vertices, u32 color) {
  if (vertices.empty()) return;
  // Glyphs go into the frame even while a texture is the render target, and the coordinates are
  // pixels of the back buffer. The next draw or clear binds its own target again.
  m_device->BindFrame();
  glUseProgram(m_program);
  glUniform2f(glGetUniformLocation(m_program, "u_size"), float(m_device->Width()), float(m_device->Height()));
  glUniform4f(glGetUniformLocation(m_program, "u_color"), float((color >> 16) & 0xFF) / 255.0f,
              float((color >> 8) & 0xFF) / 255.0f, float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
  // The unit past the stages: no stage loses its texture, and no stage's
  // sampler states reach the glyphs.
  glUniform1i(glGetUniformLocation(m_program, "u_atlas"), GLint(kMaxSamplerStages));
  glActiveTexture(GL_TEXTURE0 + kMaxSamplerStages);
  glBindTexture(GL_TEXTURE_2D, atlas);
  glEnable(GL_BLEND);
  // The atlas holds coverage, which the shader multiplies into the alpha, so glyph edges blend
  // with what is behind them.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glBindVertexArray(m_vao);
  glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STREAM_DRAW);
  // Four floats a vertex: two glyphs are 48 floats, 12 vertices, four triangles.
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 4));
  glBindVertexArray(0);
  glDisable(GL_BLEND);
}

// Rasterises characters 32 to 127 into one atlas and uploads it. False when the font file is
// missing or unusable; the GL texture is made last, so those failures leave none behind.
bool GlFont::Bake() {
  const std::vector<u8>& data = m_device->FontData();
  if (data.empty()) return false;
  std::vector<u8> bitmap(size_t(kAtlasSize) * kAtlasSize, 0);
  if (stbtt_BakeFontBitmap(data.data(), 0, float(m_height), bitmap.data(), kAtlasSize, kAtlasSize, 32, 96,
                           m_chars) == 0)
    return false;
  stbtt_fontinfo info;
  // Parsed a second time because the baking call keeps its font information to itself, and the
  // ascent is needed to place baselines. Both use the same pixel height, so the scales agree.
  if (!stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0))) return false;
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  m_ascent = float(ascent) * stbtt_ScaleForPixelHeight(&info, float(m_height));
  glGenTextures(1, &m_atlas);
  // The unit past the stages again, so baking a font in mid-frame leaves the stage textures bound.
  glActiveTexture(GL_TEXTURE0 + kMaxSamplerStages);
  glBindTexture(GL_TEXTURE_2D, m_atlas);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE, bitmap.data());
  // The default filter wants mipmaps, and with just level 0 uploaded the texture would be
  // incomplete. Nearest keeps glyphs sharp, as their quads are placed on whole pixels.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return true;
}

void GlFont::Release() {
  if (m_atlas != 0 && m_device->Check()) glDeleteTextures(1, &m_atlas);
  delete this;
}

// Returns the height of the text in pixels, or 0 when refused. The text is split into lines first,
// then either measured or laid out as quads and handed to the sprite in one draw. Without a sprite
// the height is still returned and nothing is drawn.
s32 GlFont::DrawText(Sprite* sprite, const char* text, s32 count, Rect* rect, u32 format, u32 color) {
  GlSprite* batch = static_cast<GlSprite*>(sprite);
  if (!m_device->Check() || text == nullptr || rect == nullptr) return 0;
  const std::vector<std::string> lines = SplitTextLines(
      text, count, format, float(rect->right - rect->left),
      [](char c, const void* chars) { return static_cast<const stbtt_bakedchar*>(chars)[c - 32].xadvance; }, m_chars);
  const float lineHeight = float(m_height);
  const float total = lineHeight * float(lines.size());
  // The top left corner stays put. The width is rounded up so the widest line fits: 37.2 pixels
  // give 38. Empty text still counts as one line.
  if (format & kDT_CALCRECT) {
    float widest = 0.0f;
    for (const std::string& line : lines) {
      float width = 0.0f;
      for (char c : line) width += m_chars[c - 32].xadvance;
      widest = std::max(widest, width);
    }
    rect->right = rect->left + s32(std::ceil(widest));
    rect->bottom = rect->top + s32(total);
    return s32(total);
  }
  // With height 20 and three lines the total is 60. In a rectangle from 100 to 200 the text starts
  // at 100, at 140 with kDT_BOTTOM, or at 120 with kDT_VCENTER, which wins if both are set. Text
  // taller than the rectangle runs over its edge.
  float top = float(rect->top);
  if (format & kDT_BOTTOM) top = float(rect->bottom) - total;
  if (format & kDT_VCENTER) top = float(rect->top + rect->bottom) * 0.5f - total * 0.5f;
  std::vector<float> vertices;
  for (size_t line = 0; line < lines.size(); ++line) {
    float width = 0.0f;
    for (char c : lines[line]) width += m_chars[c - 32].xadvance;
    // Aligned line by line: a 40-pixel line in a rectangle from 10 to 110 starts at 10, at 70 with
    // kDT_RIGHT, or at 40 with kDT_CENTER, which wins over kDT_RIGHT.
    float x = float(rect->left);
    if (format & kDT_RIGHT) x = float(rect->right) - width;
    if (format & kDT_CENTER) x = float(rect->left + rect->right) * 0.5f - width * 0.5f;
    // The baseline, which stb_truetype places glyphs from, not the top of the line.
    float y = top + float(line) * lineHeight + m_ascent;
    for (char c : lines[line]) {
      stbtt_aligned_quad q;
      // Moves x on by the glyph's advance, so the loop needs no step of its own.
      stbtt_GetBakedQuad(m_chars, kAtlasSize, kAtlasSize, c - 32, &x, &y, &q, 1);
      // Two triangles sharing the diagonal from the upper left to the lower right corner.
      const float quad[6][4] = {{q.x0, q.y0, q.s0, q.t0}, {q.x1, q.y0, q.s1, q.t0}, {q.x1, q.y1, q.s1, q.t1},
                                {q.x0, q.y0, q.s0, q.t0}, {q.x1, q.y1, q.s1, q.t1}, {q.x0, q.y1, q.s0, q.t1}};
      for (const auto& vertex : quad) vertices.insert(vertices.end(), vertex, vertex + 4);
    }
  }
  if (batch != nullptr) batch->Draw(m_atlas, vertices, color);
  return s32(total);
}

}  // namespace

Api* CreateGlApi(void* window) { return new GlApi(static_cast<plat::Window*>(window)); }

Api* CreateGlApi(void* window, u32 offscreenWidth, u32 offscreenHeight) {
  return new GlApi(static_cast<plat::Window*>(window), offscreenWidth, offscreenHeight);
}

}  // namespace gfx
