// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Menu/PointerProbe.h"

#include <wayland-client.h>

#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"
// The layer shell's description names an argument "namespace", a C++ keyword: its header is read with
// the word renamed (what it includes is included above, so nothing else sees the rename).
#define namespace layerNamespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace pelago::PointerProbe {

namespace {

using std::chrono::steady_clock;

// Probe holds these by unique_ptr, so the raw address given to the xdg-output and layer listeners
// stays good however the vector stores its elements.
struct Output {
  wl_output* output = nullptr;
  zxdg_output_v1* xdgOutput = nullptr;
  QPoint position;  // in the layout, from xdg-output
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  // Stays null when no size was configured or the memory file could not be set up; the surface
  // then has no content, is not mapped and cannot be entered.
  wl_buffer* buffer = nullptr;
  uint32_t width = 0, height = 0;  // as the compositor configured the surface; 0 until then
};

// One probe's connection and objects; everything is destroyed with it.
struct Probe {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  zwlr_layer_shell_v1* shell = nullptr;
  zxdg_output_manager_v1* outputManager = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  // Set by the pointer's enter event, which is what ends the wait in position(); still empty after
  // that wait, it is the answer "unknown".
  std::optional<QPoint> entered;

  // Runs on the early returns of position() too, when only some objects exist, hence the null
  // checks. Objects go before the globals they were made from, and the connection goes last
  // because every proxy belongs to it.
  ~Probe() {
    for (const auto& output : outputs) {
      if (output->buffer != nullptr) wl_buffer_destroy(output->buffer);
      // The layer surface is a role given to the wl_surface, so it has to go before the surface
      // itself.
      if (output->layer != nullptr) zwlr_layer_surface_v1_destroy(output->layer);
      if (output->surface != nullptr) wl_surface_destroy(output->surface);
      if (output->xdgOutput != nullptr) zxdg_output_v1_destroy(output->xdgOutput);
      // Needs no check: an Output is created only together with its bound wl_output.
      wl_output_destroy(output->output);
    }
    if (pointer != nullptr) wl_pointer_destroy(pointer);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (shell != nullptr) zwlr_layer_shell_v1_destroy(shell);
    if (outputManager != nullptr) zxdg_output_manager_v1_destroy(outputManager);
    if (shm != nullptr) wl_shm_destroy(shm);
    if (compositor != nullptr) wl_compositor_destroy(compositor);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) {
      // The destroy calls above only queue requests in the client library; this sends them before
      // the connection closes.
      wl_display_flush(display);
      wl_display_disconnect(display);
    }
  }
};

// The registry returns an untyped pointer, so `Proxy` and `interface` must name the same type: the
// cast checks nothing.
template <typename Proxy>
Proxy* bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t version) {
  return static_cast<Proxy*>(wl_registry_bind(registry, name, &interface, version));
}

// Runs inside the first roundtrip of position(), once for each global announced. The unused last
// argument is the offered version: version 1 is bound throughout, which any global supports.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& probe = *static_cast<Probe*>(data);
  const auto is = [interface](const wl_interface& known) { return std::strcmp(interface, known.name) == 0; };
  if (is(wl_compositor_interface)) {
    probe.compositor = bind<wl_compositor>(registry, name, wl_compositor_interface, 1);
  } else if (is(wl_shm_interface)) {
    // Needed for the shared memory that transparentBuffer() turns into a buffer.
    probe.shm = bind<wl_shm>(registry, name, wl_shm_interface, 1);
  } else if (is(wl_seat_interface) && probe.seat == nullptr) {
    // With several seats the first one announced is kept, and its pointer is the one reported.
    probe.seat = bind<wl_seat>(registry, name, wl_seat_interface, 1);
  } else if (is(zwlr_layer_shell_v1_interface)) {
    probe.shell = bind<zwlr_layer_shell_v1>(registry, name, zwlr_layer_shell_v1_interface, 1);
  } else if (is(zxdg_output_manager_v1_interface)) {
    probe.outputManager = bind<zxdg_output_manager_v1>(registry, name, zxdg_output_manager_v1_interface, 1);
  } else if (is(wl_output_interface)) {
    auto output = std::make_unique<Output>();
    output->output = bind<wl_output>(registry, name, wl_output_interface, 1);
    probe.outputs.push_back(std::move(output));
  }
}

// The lambda sets handlers by name and leaves the rest null. Events that do arrive need a handler
// even if it does nothing, as libwayland aborts on a null one.
const wl_registry_listener registryListener = [] {
  wl_registry_listener listener{};
  listener.global = global;
  listener.global_remove = [](void*, wl_registry*, uint32_t) {};
  return listener;
}();

const wl_seat_listener seatListener = [] {
  wl_seat_listener listener{};
  listener.capabilities = [](void* data, wl_seat* seat, uint32_t capabilities) {
    auto& probe = *static_cast<Probe*>(data);
    // Capabilities are a bit mask and may be announced again; the null check keeps the first
    // pointer instead of making a second.
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && probe.pointer == nullptr) {
      probe.pointer = wl_seat_get_pointer(seat);
    }
  };
  listener.name = [](void*, wl_seat*, const char*) {};
  return listener;
}();

const wl_pointer_listener pointerListener = [] {
  wl_pointer_listener listener{};
  // The coordinates are relative to the surface, which starts at its output's top left corner, so
  // adding the output's position gives the place in the layout. With an output at (1920, 0), an
  // entry at (100.5, 40) gives (2020, 40), the fraction being dropped.
  listener.enter = [](void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
    auto& probe = *static_cast<Probe*>(data);
    for (const auto& output : probe.outputs) {
      if (output->surface == surface) {
        probe.entered = output->position + QPoint(wl_fixed_to_int(x), wl_fixed_to_int(y));
      }
    }
  };
  listener.leave = [](void*, wl_pointer*, uint32_t, wl_surface*) {};
  listener.motion = [](void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {};
  listener.button = [](void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {};
  listener.axis = [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {};
  return listener;
}();

const zxdg_output_v1_listener xdgOutputListener = [] {
  zxdg_output_v1_listener listener{};
  // Arrives in the second roundtrip, before any surface exists, so the position is known by the
  // time an enter event adds to it.
  listener.logical_position = [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    static_cast<Output*>(data)->position = QPoint(x, y);
  };
  listener.logical_size = [](void*, zxdg_output_v1*, int32_t, int32_t) {};
  listener.done = [](void*, zxdg_output_v1*) {};
  listener.name = [](void*, zxdg_output_v1*, const char*) {};
  listener.description = [](void*, zxdg_output_v1*, const char*) {};
  return listener;
}();

const zwlr_layer_surface_v1_listener layerListener = [] {
  zwlr_layer_surface_v1_listener listener{};
  listener.configure = [](void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height) {
    auto& output = *static_cast<Output*>(data);
    output.width = width;
    output.height = height;
    // The protocol wants the configure acknowledged before a buffer is committed; position()
    // attaches buffers only after the roundtrip that runs this.
    zwlr_layer_surface_v1_ack_configure(layer, serial);
  };
  listener.closed = [](void*, zwlr_layer_surface_v1*) {};
  return listener;
}();

// A buffer of `width` x `height` transparent pixels: a fresh memory file reads as zeros.
wl_buffer* transparentBuffer(wl_shm* shm, uint32_t width, uint32_t height) {
  const int file = memfd_create("pelago-pointer", MFD_CLOEXEC);
  if (file < 0) return nullptr;
  // ARGB8888 takes four bytes a pixel: 1920 x 1080 gives a stride of 7680 and 8294400 bytes in
  // all.
  const int32_t stride = static_cast<int32_t>(width) * 4;
  const int32_t bytes = stride * static_cast<int32_t>(height);
  wl_buffer* buffer = nullptr;
  // Growing the empty file is what supplies the zeros; if it fails, the null buffer makes the
  // caller skip this output.
  if (ftruncate(file, bytes) == 0) {
    wl_shm_pool* pool = wl_shm_create_pool(shm, file, bytes);
    buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), stride,
                                       WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive, so the pool can go at once.
    wl_shm_pool_destroy(pool);
  }
  // libwayland queued its own duplicate of the descriptor with the request, so this one can be
  // closed before anything is sent.
  close(file);
  return buffer;
}

}  // namespace

std::optional<QPoint> position(std::chrono::milliseconds timeout) {
  // Taken before connecting, so the time spent on setting up is deducted from the wait for the
  // pointer.
  const auto deadline = steady_clock::now() + timeout;
  Probe probe;
  probe.display = wl_display_connect(nullptr);
  if (probe.display == nullptr) return std::nullopt;
  probe.registry = wl_display_get_registry(probe.display);
  wl_registry_add_listener(probe.registry, &registryListener, &probe);
  // Delivers the globals; without it the checks below would find nothing bound.
  if (wl_display_roundtrip(probe.display) < 0) return std::nullopt;
  if (probe.compositor == nullptr || probe.shm == nullptr || probe.seat == nullptr || probe.shell == nullptr ||
      probe.outputManager == nullptr || probe.outputs.empty()) {
    return std::nullopt;
  }
  wl_seat_add_listener(probe.seat, &seatListener, &probe);
  for (const auto& output : probe.outputs) {
    output->xdgOutput = zxdg_output_manager_v1_get_xdg_output(probe.outputManager, output->output);
    zxdg_output_v1_add_listener(output->xdgOutput, &xdgOutputListener, output.get());
  }
  // Brings the outputs' positions and the seat's capabilities; a seat without a pointer ends the
  // probe here.
  if (wl_display_roundtrip(probe.display) < 0 || probe.pointer == nullptr) return std::nullopt;
  // Listening starts before the first surface is created, so no enter event can be missed.
  wl_pointer_add_listener(probe.pointer, &pointerListener, &probe);

  // Over everything, across the whole output, moving nothing aside and taking no keys.
  const uint32_t everyEdge = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                             ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;
  for (const auto& output : probe.outputs) {
    output->surface = wl_compositor_create_surface(probe.compositor);
    output->layer = zwlr_layer_shell_v1_get_layer_surface(probe.shell, output->surface, output->output,
                                                          ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "pelago-pointer");
    zwlr_layer_surface_v1_add_listener(output->layer, &layerListener, output.get());
    zwlr_layer_surface_v1_set_anchor(output->layer, everyEdge);
    // With -1 the surface ignores the space reserved by panels and covers the output from its
    // corner, which the sum in the enter handler relies on.
    zwlr_layer_surface_v1_set_exclusive_zone(output->layer, -1);
    // Zero leaves the size to the compositor, which the protocol allows only with opposite edges
    // anchored, as here.
    zwlr_layer_surface_v1_set_size(output->layer, 0, 0);
    // This first commit carries no buffer on purpose: it asks for the configure event, and a
    // buffer attached before that is a protocol error.
    wl_surface_commit(output->surface);
  }
  if (wl_display_roundtrip(probe.display) < 0) return std::nullopt;
  for (const auto& output : probe.outputs) {
    // An output that got no size is left out, while the others can still answer.
    if (output->width == 0 || output->height == 0) continue;
    output->buffer = transparentBuffer(probe.shm, output->width, output->height);
    if (output->buffer == nullptr) continue;
    wl_surface_attach(output->surface, output->buffer, 0, 0);
    wl_surface_commit(output->surface);
  }

  // The compositor enters the surface under the pointer as soon as it is mapped.
  while (!probe.entered) {
    // Handles events already queued, then sends the commits above; if they stayed unsent, poll
    // would wait for an entry that cannot come.
    if (wl_display_dispatch_pending(probe.display) < 0 || wl_display_flush(probe.display) < 0) break;
    if (probe.entered) break;
    // Recomputed on each pass, as unrelated events wake the loop too: with a timeout of 200 ms and
    // 60 ms gone, 140 are left. Less than a whole millisecond counts as 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) break;
    pollfd wait{wl_display_get_fd(probe.display), POLLIN, 0};
    // Zero means time ran out and a negative result an error, an interrupting signal included;
    // both end the wait without an answer.
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) break;
    if (wl_display_dispatch(probe.display) < 0) break;
  }
  // The value is copied out before `probe` is destroyed, which takes the surfaces away.
  return probe.entered;
}

}  // namespace pelago::PointerProbe
