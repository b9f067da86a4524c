package qiro.bench;

import com.qiro.io.QiroFile;
import java.io.File;
import java.io.IOException;
import java.lang.ProcessBuilder.Redirect;
import java.nio.file.Files;
import java.nio.file.Path;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Comparator;
import java.util.Random;
import java.util.function.LongSupplier;
import java.util.stream.Stream;
import qiro.android.widget.QiroPageflipView;

/**
 * The benchmark of the JNI libraries. Every figure is a ratio against a
 * baseline measured in the same run on the same data: below 1 the library
 * is faster. Each time is processor time (user and system) of the thread or
 * child process that does the work, the fastest of several runs: on a
 * machine shared with other work, elapsed time measures the other work as
 * much as ours, processor time much less.
 *
 *  - listOrderImpl by name on a directory of 100 000 entries against
 *    "ls -v", and by time against "ls -l -v", on the same directory;
 *  - listOrderImpl by name against Java's File.list() with a natural-order sort;
 *  - transform of a 1080 x 1920 page, fold 640, against memcpy of its pixels
 *    (System.arraycopy), in alternated rounds; build/bin/pagecurl_bench
 *    measures it against the C library's memcpy without the JVM.
 *
 * Usage: JniBench --page measures transform alone. JniBench [PARENT_DIR [ENTRIES]] makes the directory of ENTRIES
 * (100 000) entries in PARENT_DIR (default: the temporary directory) and
 * removes it afterwards; JniBench --dir DIR measures an existing directory;
 * JniBench --make DIR [ENTRIES] only makes one.
 */
public final class JniBench {
    private static final int RUNS = 9;

    public static void main(String[] args) throws Exception {
        if (args.length >= 1 && args[0].equals("--page")) {
            page();
            return;
        }
        if (args.length >= 2 && args[0].equals("--dir")) {
            Path dir = Path.of(args[1]);
            String[] names = dir.toFile().list();
            if (names == null) {
                throw new IOException("cannot list " + dir);
            }
            listing(dir, names.length);
            page();
            return;
        }
        if (args.length >= 2 && args[0].equals("--make")) {
            Path dir = Files.createDirectories(Path.of(args[1]));
            populate(dir, args.length > 2 ? Integer.parseInt(args[2]) : 100_000);
            return;
        }
        Path parent = Path.of(args.length > 0 ? args[0] : System.getProperty("java.io.tmpdir"));
        int entries = args.length > 1 ? Integer.parseInt(args[1]) : 100_000;
        Path dir = Files.createTempDirectory(parent, "qiro-bench");
        try {
            System.out.println("making " + entries + " entries in " + dir);
            populate(dir, entries);
            listing(dir, entries);
        } finally {
            deleteTree(dir);
        }
        page();
    }

    /**
     * Names as a phone's storage has them: photos, songs, documents, folders.
     * All ASCII: a pair of names that both start with a non-ASCII character
     * is ordered by the file manager's Java collator, whose own cost (some
     * microseconds a pair) would be measured instead of the library's.
     */
    private static void populate(Path dir, int entries) throws IOException {
        String[] stems = {"IMG_2023", "track ", "Report-", "notes", "DSC", "video_", "book", "scan 0", "Screenshot_2024-", "a"};
        String[] exts = {".jpg", ".mp3", ".pdf", ".txt", ".JPG", ".mp4", ".epub", ".png", ".doc", ""};
        Random random = new Random(1);
        for (int i = 0; i < entries; i++) {
            int kind = random.nextInt(stems.length);
            String name = stems[kind] + random.nextInt(1_000_000) + "_" + i + exts[kind];
            if (i % 50 == 0) {
                Files.createDirectory(dir.resolve(name + ".d"));
            } else {
                Files.write(dir.resolve(name), new byte[i % 7]);
            }
        }
    }

    private static long fastest(LongSupplier run) {
        long best = run.getAsLong();  // also the warm-up: caches, JIT
        for (int i = 0; i < RUNS; i++) {
            best = Math.min(best, run.getAsLong());
        }
        return best;
    }

    private static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();

    /** Processor time of this thread while r runs, in nanoseconds. */
    private static long timed(Runnable r) {
        long start = THREADS.getCurrentThreadCpuTime();
        r.run();
        return THREADS.getCurrentThreadCpuTime() - start;
    }

    /** Processor time of the command in a child process, in nanoseconds, from the shell's "times". */
    private static long childTime(List<String> command) {
        List<String> shell = new ArrayList<>(List.of("bash", "-c", "\"$@\" > /dev/null || exit 1; times", "bench"));
        shell.addAll(command);
        ProcessBuilder pb = new ProcessBuilder(shell).redirectError(Redirect.INHERIT);
        pb.environment().remove("LD_PRELOAD");  // the command runs as a user runs it
        try {
            Process p = pb.start();
            String[] lines = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).split("\n");
            if (p.waitFor() != 0 || lines.length < 2) {
                throw new IllegalStateException(String.join(" ", command) + " failed");
            }
            // The second line holds the children's user and system time: "0m0.245s 0m0.031s".
            long total = 0;
            for (String t : lines[1].trim().split("\\s+")) {
                int m = t.indexOf('m');
                total += (long) ((Long.parseLong(t.substring(0, m)) * 60
                                  + Double.parseDouble(t.substring(m + 1, t.length() - 1))) * 1e9);
            }
            return total;
        } catch (IOException | InterruptedException e) {
            throw new IllegalStateException(e);
        }
    }

    private static long ls(Path dir, String... options) {
        List<String> command = new ArrayList<>(List.of("ls"));
        command.addAll(List.of(options));
        command.add(dir.toString());
        return childTime(command);
    }

    private static void report(String what, long time, String baseline, long baseTime, String target) {
        System.out.printf("%-44s %8.1f ms   %-34s %8.1f ms   ratio %5.2f  (%s)%n", what, time / 1e6, baseline,
                          baseTime / 1e6, (double) time / baseTime, target);
    }

    private static void listing(Path dir, int entries) {
        QiroFile qf = new QiroFile();
        String path = dir.toString();
        String[] check = qf.list(path, QiroFile.ORDER_NAME);
        if (check == null || check.length != entries) {
            throw new IllegalStateException("listOrderImpl listed " + (check == null ? "nothing" : check.length));
        }
        long byName = fastest(() -> timed(() -> qf.list(path, QiroFile.ORDER_NAME)));
        long byTime = fastest(() -> timed(() -> qf.list(path, QiroFile.ORDER_TIME)));
        long lsV = fastest(() -> ls(dir, "-v"));
        long lsLV = fastest(() -> ls(dir, "-l", "-v"));
        File file = dir.toFile();
        long javaList = fastest(() -> timed(() -> {
            String[] names = file.list();
            Arrays.sort(names, NATURAL_ORDER);
        }));
        report("listOrderImpl by name", byName, "ls -v", lsV, "target <= 1.2");
        report("listOrderImpl by time", byTime, "ls -l -v", lsLV, "target <= 1.0");
        report("listOrderImpl by name", byName, "File.list() + natural-order sort", javaList, "target <= 0.5");
        System.out.println("(processor time; " + entries + " entries)");
    }

    private static void page() {
        int width = 1080;
        int height = 1920;
        int[] pages = new int[2 * width * height];
        Random random = new Random(2);
        for (int i = 0; i < pages.length; i++) {
            pages[i] = random.nextInt();
        }
        int[] frame = new int[width * height];
        QiroPageflipView view = new QiroPageflipView();
        int extent = height / 3;
        // Alternated, so that both see the same state of the machine and of
        // the caches (both pages and the frame fit in a large last-level
        // cache: the copy then runs far above memory speed, so does transform).
        long transform = Long.MAX_VALUE;
        long copy = Long.MAX_VALUE;
        for (int i = 0; i <= 4 * RUNS; i++) {
            long t = timed(() -> view.transform(extent, extent / 2, width, height, pages, frame, 0, width * height, 2));
            long c = timed(() -> System.arraycopy(pages, width * height, frame, 0, width * height));
            if (i > 0) {  // the first pair warms the caches and the JIT
                transform = Math.min(transform, t);
                copy = Math.min(copy, c);
            }
        }
        report("transform 1080x1920, fold " + extent, transform, "memcpy of the page (arraycopy)", copy,
               "target <= 4.0");
    }

    /** The natural order a Java file manager would use: digit runs by value, the rest by character. */
    static final Comparator<String> NATURAL_ORDER = (a, b) -> {
        int i = 0;
        int j = 0;
        while (i < a.length() && j < b.length()) {
            char ca = a.charAt(i);
            char cb = b.charAt(j);
            if (Character.isDigit(ca) && Character.isDigit(cb)) {
                int si = i;
                int sj = j;
                while (si < a.length() && a.charAt(si) == '0') {
                    si++;
                }
                while (sj < b.length() && b.charAt(sj) == '0') {
                    sj++;
                }
                int ei = si;
                int ej = sj;
                while (ei < a.length() && Character.isDigit(a.charAt(ei))) {
                    ei++;
                }
                while (ej < b.length() && Character.isDigit(b.charAt(ej))) {
                    ej++;
                }
                if (ei - si != ej - sj) {
                    return (ei - si) - (ej - sj);
                }
                for (int k = 0; k < ei - si; k++) {
                    int d = a.charAt(si + k) - b.charAt(sj + k);
                    if (d != 0) {
                        return d;
                    }
                }
                i = ei;
                j = ej;
            } else {
                if (ca != cb) {
                    return ca - cb;
                }
                i++;
                j++;
            }
        }
        return (a.length() - i) - (b.length() - j);
    };

    private static void deleteTree(Path root) throws IOException {
        try (Stream<Path> paths = Files.walk(root)) {
            for (Path p : paths.sorted(Comparator.reverseOrder()).toArray(Path[]::new)) {
                Files.delete(p);
            }
        }
    }
}
