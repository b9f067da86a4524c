package com.qiro.io;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.text.Collator;
import java.util.Arrays;
import java.util.Collections;
import java.util.Comparator;
import java.util.Locale;
import java.util.Random;
import java.util.stream.Stream;

/** libqfile loaded into a JVM and driven through QiroFile's native methods. */
public final class QiroFileTest {
    private static int passed;
    private static int failed;

    private final QiroFile qf = new QiroFile();
    private final Path root;

    private QiroFileTest(Path root) {
        this.root = root;
    }

    public static void main(String[] args) throws IOException {
        Path root = Files.createTempDirectory("qfile-test");
        try {
            QiroFileTest t = new QiroFileTest(root);
            run("name order", t::nameOrder);
            run("directories first", t::directoriesFirst);
            run("time, size and type orders", t::statusOrders);
            run("ties fall back to the name order", t::tiesByName);
            run("a camera folder of 10 000 pictures", t::cameraFolder);
            run("unknown order and missing directory", t::unknownOrderAndMissingDirectory);
            run("path forms", t::pathForms);
            run("Chinese names through Java", t::chineseNames);
            run("Java rates different names equal", t::javaTies);
            run("failing Java comparison", t::failingComparison);
            run("Java cannot order a pair", t::refusedComparison);
            run("native callers of a failing Java comparison", t::nativeCallersOfAFailingComparison);
            run("names that are not UTF-8", t::notUtf8);
            run("attributes without FAT", t::attributesWithoutFat);
            run("longest paths", t::longestPaths);
        } finally {
            deleteTree(root);
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    interface Body {
        void run() throws Exception;
    }

    private static void run(String name, Body body) {
        try {
            body.run();
        } catch (Throwable e) {
            check(false, name + " threw " + e);
        }
    }

    private static void check(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL: " + what);
        }
    }

    private static void checkList(String[] actual, String what, String... expected) {
        check(Arrays.equals(expected, actual),
              what + ": expected " + Arrays.toString(expected) + ", got " + Arrays.toString(actual));
    }

    private Path dirWith(String name, String... files) throws IOException {
        Path dir = Files.createDirectory(root.resolve(name));
        for (String f : files) {
            Files.write(dir.resolve(f), new byte[] {1});
        }
        return dir;
    }

    private void nameOrder() throws IOException {
        Path dir = dirWith("names", "a10", "a9", "a1", "a19", "a100", "abcd", "abc", "Abc", "ab");
        checkList(qf.list(dir.toString(), QiroFile.ORDER_NAME), "numbers by value, end of name before digits",
                  "Abc", "ab", "abc", "abcd", "a1", "a9", "a10", "a19", "a100");
        Path same = dirWith("same-numbers", "x7b", "x7a", "x07", "7z", "7y", "10", "9");
        checkList(qf.list(same.toString(), QiroFile.ORDER_NAME), "leading numbers and equal numbers",
                  "x07", "x7a", "x7b", "7y", "7z", "9", "10");
        Path dated = dirWith("dated", "2024_10.jpg", "2024_9.jpg", "2023_12.jpg", "1 Chapter 10", "1 Chapter 9",
                             "1a10", "1a9");
        checkList(qf.list(dated.toString(), QiroFile.ORDER_NAME), "a leading number and later ones by value",
                  "1 Chapter 9", "1 Chapter 10", "1a9", "1a10", "2023_12.jpg", "2024_9.jpg", "2024_10.jpg");
        Path padded = dirWith("padded", "a10", "a010", "a2", "a1", "a01", "a001", "IMG_0009", "IMG_10", "IMG_9",
                              "track10", "track02", "track3", "track1");
        checkList(qf.list(padded.toString(), QiroFile.ORDER_NAME), "leading zeros as ls -v orders them",
                  "IMG_0009", "IMG_9", "IMG_10", "a001", "a01", "a1", "a2", "a010", "a10",
                  "track1", "track02", "track3", "track10");
    }

    private void directoriesFirst() throws IOException {
        Path dir = dirWith("dirs", "a.txt", "b.jpg");
        Files.createDirectory(dir.resolve("zz"));
        Files.createDirectory(dir.resolve("yy.txt"));
        for (int order = QiroFile.ORDER_NAME; order <= QiroFile.ORDER_SIZE; order++) {
            String[] names = qf.list(dir.toString(), order);
            check(names != null && names.length == 4
                      && Arrays.asList(names[0], names[1]).containsAll(Arrays.asList("zz", "yy.txt")),
                  "order " + order + " lists directories first: " + Arrays.toString(names));
        }
    }

    private void statusOrders() throws IOException {
        Path dir = Files.createDirectory(root.resolve("status"));
        String[] names = {"mid.txt", "old.jpg", "new.mp3"};
        int[] sizes = {20000, 30000, 10000};
        long[] seconds = {2000000000L, 1000000000L, 2100000000L};
        for (int i = 0; i < names.length; i++) {
            Path f = dir.resolve(names[i]);
            Files.write(f, new byte[sizes[i]]);
            Files.setLastModifiedTime(f, FileTime.fromMillis(seconds[i] * 1000));
        }
        checkList(qf.list(dir.toString(), QiroFile.ORDER_TIME), "older first", "old.jpg", "mid.txt", "new.mp3");
        checkList(qf.list(dir.toString(), QiroFile.ORDER_REVERSE_TIME), "newer first",
                  "new.mp3", "mid.txt", "old.jpg");
        checkList(qf.list(dir.toString(), QiroFile.ORDER_SIZE), "smaller first", "new.mp3", "mid.txt", "old.jpg");
        checkList(qf.list(dir.toString(), QiroFile.ORDER_TYPE), "images, audio, text",
                  "old.jpg", "new.mp3", "mid.txt");
    }

    private void tiesByName() throws IOException {
        Path dir = dirWith("ties");
        Files.createDirectory(dir.resolve("d10"));
        Files.createDirectory(dir.resolve("d9"));
        String[] names = {"b.png", "a.jpg", "c.mp3"};
        for (int i = 0; i < names.length; i++) {
            Files.write(dir.resolve(names[i]), new byte[3 - i]);
        }
        checkList(qf.list(dir.toString(), QiroFile.ORDER_TYPE), "equal types by name",
                  "d9", "d10", "a.jpg", "b.png", "c.mp3");
        checkList(qf.list(dir.toString(), QiroFile.ORDER_SIZE), "directories by name, then files by size",
                  "d9", "d10", "c.mp3", "a.jpg", "b.png");
    }

    private void cameraFolder() throws IOException {
        // More names than the JVM lets a native method hold local references
        // to at once.
        final int count = 10000;
        Path dir = dirWith("camera");
        String[] expected = new String[count];
        for (int i = 0; i < count; i++) {
            expected[i] = "IMG_" + (i + 1) + ".jpg";
        }
        String[] shuffled = expected.clone();
        Collections.shuffle(Arrays.asList(shuffled), new Random(14));
        for (String name : shuffled) {
            Files.createFile(dir.resolve(name));
        }
        checkList(qf.list(dir.toString(), QiroFile.ORDER_NAME), "numeric order", expected);
    }

    private void unknownOrderAndMissingDirectory() {
        String missing = root.resolve("missing").toString();
        String[] none = qf.list(missing, 7);
        check(none != null && none.length == 0, "order 7 gives an empty array without reading the directory");
        check(qf.list(missing, QiroFile.ORDER_NAME) == null, "a missing directory gives null");
        check(qf.listOrderImpl(null, QiroFile.ORDER_NAME) == null, "a null path gives null");
        check(qf.listOrderImpl(new byte[0], QiroFile.ORDER_NAME) == null, "an empty path gives null");
    }

    private void pathForms() throws IOException {
        Path dir = dirWith("forms", "one", "two", "😀 smile.txt", ".dot");
        String[] expected = {"😀 smile.txt", ".dot", "one", "two"};
        checkList(qf.list(dir.toString(), QiroFile.ORDER_NAME), "without a trailing separator", expected);
        checkList(qf.list(dir + "/", QiroFile.ORDER_NAME), "with a trailing separator", expected);
        checkList(qf.list(dir.toString().replace('/', '\\'), QiroFile.ORDER_NAME), "with backslashes", expected);
        checkList(qf.list(dir + "\\", QiroFile.ORDER_NAME), "with a trailing backslash", expected);
        byte[] withNul = (dir + "\0/elsewhere").getBytes(StandardCharsets.UTF_8);
        checkList(qf.listOrderImpl(withNul, QiroFile.ORDER_NAME), "the path ends at a NUL", expected);
    }

    private void chineseNames() throws IOException {
        String[] names = {"深圳", "上海", "北京", "广州", "ascii"};
        Path dir = dirWith("hanzi", names);
        String[] expected = {"北京", "广州", "上海", "深圳"};
        Arrays.sort(expected, Collator.getInstance(Locale.CHINA));
        int before = qf.callbacks();
        String[] listed = qf.list(dir.toString(), QiroFile.ORDER_NAME);
        check(qf.callbacks() > before, "the Chinese names were compared in Java");
        check(listed != null && listed.length == 5 && listed[0].equals("北京") && listed[4].equals("ascii"),
              "non-ASCII names sort before ASCII: " + Arrays.toString(listed));
        check(listed != null && Arrays.equals(expected, Arrays.copyOf(listed, 4)),
              "Chinese names in collator order " + Arrays.toString(expected) + ": " + Arrays.toString(listed));
    }

    private void javaTies() throws IOException {
        // The collator rates each pair equal; the bytes order them (a
        // non-ASCII byte weighs less than the end of a name).
        String[] names = {"北京", "北京\u200b", "上海\u200b", "上海", "广州", "广州\u200b\u200b", "广州\u200b"};
        Path dir = dirWith("ties-in-java", names);
        Collator collator = Collator.getInstance(Locale.CHINA);
        check(collator.compare(names[0], names[1]) == 0, "the collator rates 北京 and 北京\\u200b equal");
        String[] expected = {"北京\u200b", "北京", "广州\u200b\u200b", "广州\u200b", "广州", "上海\u200b", "上海"};
        checkList(qf.list(dir.toString(), QiroFile.ORDER_NAME), "names Java rates equal by their bytes", expected);
    }

    private void failingComparison() throws IOException {
        Path dir = dirWith("failing", "甲", "乙", "丙");
        qf.failCallbacks(true);
        try {
            qf.list(dir.toString(), QiroFile.ORDER_NAME);
            check(false, "the exception of the Java comparison reaches the caller");
        } catch (IllegalStateException expected) {
            check(true, "");
        } finally {
            qf.failCallbacks(false);
        }
        String[] again = qf.list(dir.toString(), QiroFile.ORDER_NAME);
        check(again != null && again.length == 3, "the next listing works");
    }

    private void nativeCallersOfAFailingComparison() throws IOException {
        Path dir = dirWith("native-callers", "甲", "乙", "丙");
        byte[] path = (dir + "/").getBytes(StandardCharsets.UTF_8);
        byte[] jia = "甲".getBytes(StandardCharsets.UTF_8);
        byte[] yi = "乙".getBytes(StandardCharsets.UTF_8);
        qf.failCallbacks(true);
        try {
            // The bytes E7 and E4 decide once Java has failed.
            check(NativeCaller.compare(jia, yi) == 1, "the exported comparisons fall back to the bytes");
            check(NativeCaller.scandir(path, QiroFile.ORDER_NAME) == -1, "qiro_file_scandir by name returns -1");
            check(NativeCaller.scandir(path, QiroFile.ORDER_TIME) == 3, "by time Java is not asked");
        } catch (IllegalStateException leaked) {
            check(false, "the exception of the Java comparison stays pending for native code: " + leaked);
        } finally {
            qf.failCallbacks(false);
        }
        check(NativeCaller.compare(jia, yi) == -1, "Java orders 甲 before 乙");
        check(NativeCaller.scandir(path, QiroFile.ORDER_NAME) == 3, "the next listing works");
    }

    private void refusedComparison() throws IOException {
        Path dir = dirWith("refused", "甲", "乙", "丙");
        qf.refuseCallbacks(true);
        try {
            // Java's order would be 丙 甲 乙; the bytes E4 B8, E4 B9, E7 decide instead.
            checkList(qf.list(dir.toString(), QiroFile.ORDER_NAME), "byte order", "丙", "乙", "甲");
        } finally {
            qf.refuseCallbacks(false);
        }
    }

    private void notUtf8() throws IOException, InterruptedException {
        Path dir = dirWith("not-utf8", "ok");
        // Java cannot name such files itself: let the shell make them from bytes.
        Process p = new ProcessBuilder("sh", "-c", "touch \"$(printf '\\377\\376b')\" \"$(printf '\\300\\200')\""
                                       + " \"$(printf '\\344\\270')\"")
                        .directory(dir.toFile()).inheritIO().start();
        check(p.waitFor() == 0, "files with names that are not UTF-8 made");
        String[] listed = qf.list(dir.toString(), QiroFile.ORDER_NAME);
        check(listed != null && listed.length == 4 && listed[3].equals("ok"), "listed, ASCII last: "
              + Arrays.toString(listed));
        String[] sorted = listed == null ? new String[0] : listed.clone();
        Arrays.sort(sorted);
        checkList(sorted, "each bad byte becomes U+FFFD", "ok", "\ufffd\ufffd", "\ufffd\ufffd", "\ufffd\ufffdb");
    }

    private void attributesWithoutFat() throws IOException {
        Path dir = dirWith("attrs", "plain", ".hidden-by-name");
        for (int mask : new int[] {QiroFile.FAT_HIDDEN, 0xff, -1}) {
            check(!qf.hasAttribute(dir.resolve("plain").toString(), mask), "no FAT attributes, mask " + mask);
        }
        check(!qf.hasAttribute(dir.resolve("absent").toString(), -1), "a missing file has no attribute");
        check(!qf.checkAttributeImpl(null, -1), "a null path has no attribute");
        check(!qf.checkAttributeImpl(new byte[1000], -1), "a path of NULs has no attribute");
        checkList(qf.list(dir.toString(), QiroFile.ORDER_NAME), "nothing is hidden without FAT attributes",
                  ".hidden-by-name", "plain");
    }

    private void longestPaths() throws IOException {
        // A directory whose path takes exactly the 255 bytes that are read:
        // the added separator and the terminator still fit.
        String base = root.resolve("long").toString();
        Files.createDirectory(Path.of(base));
        String name = "d".repeat(255 - base.length() - 1);
        Path dir = dirWith("long/" + name, "inside");
        byte[] path = dir.toString().getBytes(StandardCharsets.UTF_8);
        check(path.length == 255, "the test path is 255 bytes");
        checkList(qf.listOrderImpl(path, QiroFile.ORDER_NAME), "255-byte path", "inside");
        byte[] longer = Arrays.copyOf(path, 4096);
        Arrays.fill(longer, 255, longer.length, (byte) 'x');
        checkList(qf.listOrderImpl(longer, QiroFile.ORDER_NAME), "only the first 255 bytes are read", "inside");
        check(!qf.checkAttributeImpl(longer, -1), "checkAttributeImpl on a long path");
    }

    private static void deleteTree(Path root) throws IOException {
        try (Stream<Path> paths = Files.walk(root)) {
            for (Path p : paths.sorted(Comparator.reverseOrder()).toArray(Path[]::new)) {
                Files.delete(p);
            }
        }
    }
}
