/* Test-only library, preloaded into nvbkd and the library-op helper by the
 * crash-point tests: it numbers every write and sync that reaches a backup
 * partition node (dev/block/...) or the journal directory (/persist) of the
 * handset in QIRO_SYSROOT, and at a chosen one ends the process as a crash or
 * a power cut would, or fails it as an I/O error would. Never part of a
 * deliverable.
 *
 *   QIRO_CUT_TRACE=FILE   append one line per event: "<n> write|sync <path> <offset> <length>"
 *   QIRO_CUT_AT=N         act at event N (1-based); unset or 0: only count
 *   QIRO_CUT_MODE=        none    killed before event N
 *                         prefix  event N (a write) half done, then killed
 *                         all     event N done, then killed
 *                         power   power cut before event N: every write not yet
 *                                 synced is lost, journal files created since
 *                                 /persist was last synced vanish, and those
 *                                 deleted or renamed since come back
 *                         torn    power cut in the middle of event N (a write): as
 *                                 power, but of the 512-byte sectors that write covers
 *                                 (aligned to file offsets; the first and last may be
 *                                 partial) those QIRO_CUT_SECTORS picks reached the
 *                                 device, in whatever order
 *                         exit    no cut while the process runs; once it has ended the
 *                                 power goes: its writes to partition nodes not synced
 *                                 are lost, while those to the journals reached the
 *                                 device (an order a device may choose)
 *                         eio     event N fails with EIO, the process goes on
 *                         pause   the process sleeps QIRO_CUT_PAUSE_MS (default 2000)
 *                                 before event N, then goes on
 *   QIRO_CUT_SECTORS=MASK for torn: one '1' (persisted) or '0' (lost) per sector of
 *                         the write, repeated when shorter (default "01")
 *   QIRO_CUT_STATES=DIR   at every first write of a journal, copy the partition
 *                         nodes to DIR/<n>-<node>: the states between updates
 *   QIRO_CUT_FAST=1       sleeps return at once (the 500 ms modem file-system
 *                         flush waits, the handshake's retry waits), and syncs
 *                         are counted and modelled but not passed to the disk
 *
 * Kills are SIGKILL: no exit handlers, no buffers flushed.
 *
 * The library names the 32- and 64-bit variants of what it replaces itself
 * (pwrite and pwrite64, and on 32-bit ARM the 64-bit-time sleeps), so it is
 * built without the build's 64-bit offset and time switches, which would
 * rename its functions under it; its own file access is 64-bit throughout. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*pwrite_fn)(int, const void *, size_t, off64_t);
typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef int (*sync_fn)(int);
typedef int (*nanosleep_fn)(const struct timespec *, struct timespec *);
typedef int (*clock_nanosleep_fn)(clockid_t, int, const struct timespec *, struct timespec *);
typedef int (*rename_fn)(const char *, const char *);
typedef int (*unlink_fn)(const char *);

enum { kMaxFiles = 16, kMaxNames = 16 };

struct preimage {
  off64_t offset;
  size_t length;
  unsigned char *bytes;
  struct preimage *next; /* the one saved before it */
};

/* A tracked file with writes that are not synced yet. */
struct pending {
  char path[512];
  off64_t size_before; /* size before the first unsynced write */
  struct preimage *last;
};

static struct {
  int ready;
  char root[512];
  long at;
  char mode[16];
  char sectors[64];
  char trace[512];
  char states[512];
  int fast;
  long pause_ms;
  long events;
  struct pending files[kMaxFiles];
  char durable[kMaxNames][256]; /* journal names present when /persist was last synced */
  int durable_count;
  int stashed[kMaxNames]; /* durable journals copied aside before their name went */
} g;

static pwrite_fn real_pwrite;
static write_fn real_write;
static sync_fn real_fsync, real_fdatasync;

static void list_journals(char names[kMaxNames][256], int *count) {
  char dir[600];
  snprintf(dir, sizeof dir, "%s/persist", g.root);
  *count = 0;
  DIR *d = opendir(dir);
  if (d == NULL) return;
  struct dirent64 *e;
  while ((e = readdir64(d)) != NULL && *count < kMaxNames) {
    if (strstr(e->d_name, "-journal") == NULL) continue;
    snprintf(names[*count], 256, "%s", e->d_name);
    ++*count;
  }
  closedir(d);
}

static void init(void) {
  if (g.ready) return;
  g.ready = 1;
  real_pwrite = (pwrite_fn)dlsym(RTLD_NEXT, "pwrite64");
  real_write = (write_fn)dlsym(RTLD_NEXT, "write");
  real_fsync = (sync_fn)dlsym(RTLD_NEXT, "fsync");
  real_fdatasync = (sync_fn)dlsym(RTLD_NEXT, "fdatasync");
  const char *root = getenv("QIRO_SYSROOT");
  if (root != NULL) snprintf(g.root, sizeof g.root, "%s", root);
  const char *at = getenv("QIRO_CUT_AT");
  g.at = at != NULL ? atol(at) : 0;
  const char *mode = getenv("QIRO_CUT_MODE");
  snprintf(g.mode, sizeof g.mode, "%s", mode != NULL ? mode : "none");
  const char *sectors = getenv("QIRO_CUT_SECTORS");
  snprintf(g.sectors, sizeof g.sectors, "%s", sectors != NULL && sectors[0] != '\0' ? sectors : "01");
  const char *trace = getenv("QIRO_CUT_TRACE");
  if (trace != NULL) snprintf(g.trace, sizeof g.trace, "%s", trace);
  const char *states = getenv("QIRO_CUT_STATES");
  if (states != NULL) snprintf(g.states, sizeof g.states, "%s", states);
  g.fast = getenv("QIRO_CUT_FAST") != NULL;
  const char *pause = getenv("QIRO_CUT_PAUSE_MS");
  g.pause_ms = pause != NULL ? atol(pause) : 2000;
  if (g.root[0] != '\0') list_journals(g.durable, &g.durable_count);
}

/* The host path of `fd` when it is tracked: a partition node, the journal
 * directory or a journal. */
static int tracked(int fd, char *path, size_t size) {
  init();
  if (g.root[0] == '\0') return 0;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const size_t rl = strlen(g.root);
  if (strncmp(path, g.root, rl) != 0) return 0;
  const char *rest = path + rl;
  return strncmp(rest, "/dev/block/", 11) == 0 || strcmp(rest, "/persist") == 0 ||
         (strncmp(rest, "/persist/", 9) == 0 && strstr(rest, "-journal") != NULL);
}

static void trace_line(const char *kind, const char *path, long long offset, size_t length) {
  if (g.trace[0] == '\0') return;
  const int fd = open(g.trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[800];
  const int n = snprintf(line, sizeof line, "%ld %s %s %lld %zu\n", g.events, kind, path + strlen(g.root),
                         offset, length);
  if (n > 0) real_write(fd, line, (size_t)n);
  close(fd);
}

static void copy_file(const char *from, const char *to) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char buf[65536];
  ssize_t n;
  while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof buf)) > 0) real_write(out, buf, (size_t)n);
  if (in >= 0) close(in);
  if (out >= 0) close(out);
}

/* The partition nodes as they are now: a state between two updates. */
static void save_states(void) {
  char dir[600];
  snprintf(dir, sizeof dir, "%s/dev/block", g.root);
  DIR *d = opendir(dir);
  if (d == NULL) return;
  struct dirent64 *e;
  while ((e = readdir64(d)) != NULL) {
    if (strchr(e->d_name, 'p') == NULL || e->d_name[0] == '.') continue;
    char from[1200], to[1200];
    snprintf(from, sizeof from, "%s/%s", dir, e->d_name);
    snprintf(to, sizeof to, "%s/%ld-%s", g.states, g.events, e->d_name);
    copy_file(from, to);
  }
  closedir(d);
}

static struct pending *pending_for(const char *path, int create) {
  struct pending *free_slot = NULL;
  for (int i = 0; i < kMaxFiles; ++i) {
    if (g.files[i].path[0] == '\0') {
      if (free_slot == NULL) free_slot = &g.files[i];
    } else if (strcmp(g.files[i].path, path) == 0) {
      return &g.files[i];
    }
  }
  if (!create || free_slot == NULL) return NULL;
  struct stat64 st;
  snprintf(free_slot->path, sizeof free_slot->path, "%s", path);
  free_slot->size_before = stat64(path, &st) == 0 ? st.st_size : 0;
  free_slot->last = NULL;
  return free_slot;
}

/* Keeps what a write is about to overwrite, until the file is synced. */
static void remember(const char *path, off64_t offset, size_t length) {
  struct pending *p = pending_for(path, 1);
  if (p == NULL) return;
  struct preimage *img = calloc(1, sizeof *img);
  if (img == NULL) return;
  img->offset = offset;
  img->bytes = malloc(length > 0 ? length : 1);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  ssize_t got = 0;
  if (fd >= 0 && img->bytes != NULL) {
    got = pread64(fd, img->bytes, length, offset);
    close(fd);
  }
  img->length = got > 0 ? (size_t)got : 0;
  img->next = p->last;
  p->last = img;
}

static void forget(const char *path) {
  struct pending *p = pending_for(path, 0);
  if (p == NULL) return;
  for (struct preimage *img = p->last; img != NULL;) {
    struct preimage *next = img->next;
    free(img->bytes);
    free(img);
    img = next;
  }
  p->path[0] = '\0';
}

static void stash_path(const char *name, char *out, size_t size) {
  snprintf(out, size, "%s/.power-cut-stash-%s", g.root, name);
}

/* Before a journal's name goes (unlink or rename), keeps a copy of it when
 * the name is durable: a power cut brings it back. */
static void stash_if_durable(const char *path) {
  init();
  if (g.root[0] == '\0' || path == NULL) return;
  char dir[600];
  snprintf(dir, sizeof dir, "%s/persist/", g.root);
  const size_t dl = strlen(dir);
  if (strncmp(path, dir, dl) != 0 || strchr(path + dl, '/') != NULL) return;
  for (int k = 0; k < g.durable_count; ++k) {
    if (g.stashed[k] || strcmp(path + dl, g.durable[k]) != 0) continue;
    char stash[900];
    stash_path(g.durable[k], stash, sizeof stash);
    copy_file(path, stash);
    g.stashed[k] = 1;
  }
}

/* Puts back what the writes not synced since overwrote, in the partition
 * nodes only or in every tracked file. */
static void undo_unsynced(int partitions_only) {
  for (int i = 0; i < kMaxFiles; ++i) {
    struct pending *p = &g.files[i];
    if (p->path[0] == '\0') continue;
    if (partitions_only && strstr(p->path + strlen(g.root), "/dev/block/") != p->path + strlen(g.root)) continue;
    const int fd = open(p->path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (struct preimage *img = p->last; img != NULL; img = img->next)
      if (img->length > 0) real_pwrite(fd, img->bytes, img->length, img->offset);
    if (ftruncate64(fd, p->size_before) != 0) { /* a partition node keeps its size */ }
    close(fd);
  }
}

/* What storage holds after a power cut now. */
static void power_cut(void) {
  for (int k = 0; k < g.durable_count; ++k) {
    char path[800], stash[900];
    snprintf(path, sizeof path, "%s/persist/%s", g.root, g.durable[k]);
    stash_path(g.durable[k], stash, sizeof stash);
    if (g.stashed[k] && access(path, F_OK) != 0) copy_file(stash, path);
  }
  undo_unsynced(0);
  char now[kMaxNames][256];
  int count = 0;
  list_journals(now, &count);
  for (int i = 0; i < count; ++i) {
    int durable = 0;
    for (int k = 0; k < g.durable_count; ++k) durable |= strcmp(now[i], g.durable[k]) == 0;
    if (durable) continue;
    char path[800];
    snprintf(path, sizeof path, "%s/persist/%s", g.root, now[i]);
    unlink(path);
  }
}

enum { kSector = 512 };
/* `limit` of before_event for a torn write. */
static const size_t kTorn = (size_t)-2;

/* The sectors of a write that QIRO_CUT_SECTORS picks, put in place after
 * the power cut undid the unsynced writes. */
static void persist_picked_sectors(int fd, const void *buf, size_t count, off64_t offset) {
  const size_t picks = strlen(g.sectors);
  size_t k = 0;
  for (off64_t at = offset, end = offset + (off64_t)count; at < end; ++k) {
    off64_t next = (at / kSector + 1) * kSector;
    if (next > end) next = end;
    if (g.sectors[k % picks] == '1') real_pwrite(fd, (const char *)buf + (at - offset), (size_t)(next - at), at);
    at = next;
  }
}

static void die(void) {
  kill(getpid(), SIGKILL);
  _exit(137);
}

/* Called for every tracked event before it happens. Returns 1 when the
 * event must fail with EIO, and `*limit` is how much of a write to do
 * before dying (SIZE_MAX: all of it, then go on; kTorn: the sectors that
 * QIRO_CUT_SECTORS picks, after a power cut). */
static int before_event(const char *kind, const char *path, off64_t offset, size_t length, size_t *limit) {
  ++g.events;
  *limit = (size_t)-1;
  trace_line(kind, path, (long long)offset, length);
  if (g.states[0] != '\0' && strcmp(kind, "write") == 0 && strstr(path, "-journal") != NULL && offset == 0)
    save_states();
  if (g.at == 0 || g.events != g.at) return 0;
  if (strcmp(g.mode, "eio") == 0) return 1;
  if (strcmp(g.mode, "pause") == 0) {
    const struct timespec t = {g.pause_ms / 1000, (g.pause_ms % 1000) * 1000000L};
    syscall(SYS_nanosleep, &t, NULL);
    return 0;
  }
  if (strcmp(g.mode, "torn") == 0 && strcmp(kind, "write") == 0) {
    *limit = kTorn;
    return 0;
  }
  if (strcmp(g.mode, "power") == 0 || strcmp(g.mode, "torn") == 0) {
    power_cut();
    die();
  }
  if (strcmp(g.mode, "none") == 0) die();
  *limit = strcmp(g.mode, "prefix") == 0 ? length / 2 : length;
  return 0;
}

/* QIRO_CUT_MODE=exit: the power goes once the process has ended. */
__attribute__((destructor)) static void power_cut_at_exit(void) {
  if (g.ready && strcmp(g.mode, "exit") == 0) undo_unsynced(1);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset) {
  char path[512];
  if (!tracked(fd, path, sizeof path)) return real_pwrite(fd, buf, count, offset);
  size_t limit;
  if (before_event("write", path, offset, count, &limit)) {
    errno = EIO;
    return -1;
  }
  if (limit == kTorn) {
    power_cut();
    persist_picked_sectors(fd, buf, count, offset);
    die();
  }
  remember(path, offset, count);
  if (limit == (size_t)-1) return real_pwrite(fd, buf, count, offset);
  if (limit > 0) real_pwrite(fd, buf, limit, offset);
  die();
  return -1;
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) { return pwrite64(fd, buf, count, offset); }

ssize_t write(int fd, const void *buf, size_t count) {
  char path[512];
  init();
  if (!tracked(fd, path, sizeof path)) return real_write(fd, buf, count);
  const off64_t at = lseek64(fd, 0, SEEK_CUR);
  size_t limit;
  if (before_event("write", path, at, count, &limit)) {
    errno = EIO;
    return -1;
  }
  if (limit == kTorn) {
    power_cut();
    persist_picked_sectors(fd, buf, count, at);
    die();
  }
  remember(path, at, count);
  if (limit == (size_t)-1) return real_write(fd, buf, count);
  if (limit > 0) real_write(fd, buf, limit);
  die();
  return -1;
}

static int sync_event(int fd, sync_fn real) {
  char path[512];
  if (!tracked(fd, path, sizeof path)) return g.fast ? 0 : real(fd);
  size_t limit;
  if (before_event("sync", path, 0, 0, &limit)) {
    errno = EIO;
    return -1;
  }
  const int rc = g.fast ? 0 : real(fd);
  if (strcmp(path + strlen(g.root), "/persist") == 0) {
    list_journals(g.durable, &g.durable_count);
    memset(g.stashed, 0, sizeof g.stashed);
  } else {
    forget(path);
  }
  if (limit != (size_t)-1) die();
  return rc;
}

int rename(const char *from, const char *to) {
  static rename_fn real;
  if (real == NULL) real = (rename_fn)dlsym(RTLD_NEXT, "rename");
  stash_if_durable(from);
  stash_if_durable(to);
  return real(from, to);
}

int unlink(const char *path) {
  static unlink_fn real;
  if (real == NULL) real = (unlink_fn)dlsym(RTLD_NEXT, "unlink");
  stash_if_durable(path);
  return real(path);
}

int fsync(int fd) {
  init();
  return sync_event(fd, real_fsync);
}

int fdatasync(int fd) {
  init();
  return sync_event(fd, real_fdatasync);
}

int nanosleep(const struct timespec *req, struct timespec *rem) {
  init();
  if (g.fast) return 0;
  static nanosleep_fn real;
  if (real == NULL) real = (nanosleep_fn)dlsym(RTLD_NEXT, "nanosleep");
  return real(req, rem);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem) {
  init();
  if (g.fast) return 0;
  static clock_nanosleep_fn real;
  if (real == NULL) real = (clock_nanosleep_fn)dlsym(RTLD_NEXT, "clock_nanosleep");
  return real(clock, flags, req, rem);
}

#if __TIMESIZE == 32
/* Programs built with 64-bit time on a 32-bit target sleep through these. */
typedef int (*nanosleep64_fn)(const void *, void *);
typedef int (*clock_nanosleep64_fn)(clockid_t, int, const void *, void *);

int __nanosleep64(const void *req, void *rem) {
  init();
  if (g.fast) return 0;
  static nanosleep64_fn real;
  if (real == NULL) real = (nanosleep64_fn)dlsym(RTLD_NEXT, "__nanosleep64");
  return real(req, rem);
}

int __clock_nanosleep_time64(clockid_t clock, int flags, const void *req, void *rem) {
  init();
  if (g.fast) return 0;
  static clock_nanosleep64_fn real;
  if (real == NULL) real = (clock_nanosleep64_fn)dlsym(RTLD_NEXT, "__clock_nanosleep_time64");
  return real(clock, flags, req, rem);
}
#endif
