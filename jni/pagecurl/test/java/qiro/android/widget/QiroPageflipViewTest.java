package qiro.android.widget;

import java.util.Arrays;
import java.util.Random;

/** libpagecurl loaded into a JVM and driven through QiroPageflipView's native methods. */
public final class QiroPageflipViewTest {
    private static int passed;
    private static int failed;

    private final QiroPageflipView view = new QiroPageflipView();
    private final Random random = new Random(42);

    public static void main(String[] args) {
        QiroPageflipViewTest t = new QiroPageflipViewTest();
        run("resize", t::resize);
        run("resize with sizes that copy nothing", t::resizeNothing);
        run("updateRect", t::updateRect);
        run("transform mode 0", t::transformMode0);
        run("transform step 0", t::transformStep0);
        run("transform frames against the formulas", t::transformFrames);
        run("hostile arguments", t::hostile);
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    private static void run(String name, Runnable body) {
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

    private int[] pixels(int n) {
        int[] p = new int[n];
        for (int i = 0; i < n; i++) {
            p[i] = random.nextInt();
        }
        return p;
    }

    private void resize() {
        int[] src = pixels(100 * 100);
        for (int size : new int[] {50, 30}) {
            int ratio = 100 / size;
            int offset = 7;
            int[] dst = new int[offset + size * size + 5];
            int[] returned = view.resize(offset, dst, size, size, src, 100, 100);
            check(returned == dst, "resize returns the destination array");
            boolean ok = true;
            for (int i = 0; i < size; i++) {
                for (int j = 0; j < size; j++) {
                    ok &= dst[offset + i * size + j] == src[(i * ratio) * 100 + j * ratio];
                }
            }
            check(ok, "100x100 into " + size + "x" + size + " takes every " + ratio + ". pixel of every "
                          + ratio + ". row");
            check(dst[0] == 0 && dst[offset - 1] == 0 && dst[dst.length - 1] == 0,
                  "nothing is written outside the destination rectangle");
        }
        check(view.resize(0, new int[4], 2, 2, null, 4, 4) == null, "an unpinnable source gives null");
        check(view.resize(0, null, 2, 2, new int[16], 4, 4) == null, "an unpinnable destination gives null");
    }

    private void resizeNothing() {
        int[] src = pixels(16);
        int[] dst = pixels(16);
        int[] before = dst.clone();
        for (int[] size : new int[][] {{0, 4}, {4, 0}, {-4, 4}, {4, -1}, {Integer.MIN_VALUE, -1}}) {
            check(view.resize(0, dst, size[0], size[1], src, 4, 4) == dst && Arrays.equals(before, dst),
                  "a destination of " + size[0] + "x" + size[1] + " is returned untouched");
        }
        check(view.resize(0, null, 0, 0, src, 4, 4) == null, "a zero size returns even a null destination");
    }

    /**
     * The shifted copy, with every index checked as the library promises. Rows
     * and columns past the array's length cannot hold a pixel of it, so the
     * loops start there even for the largest sizes.
     */
    private static void updateRectModel(int splitRows, int width, int height, int[] dst, int[] src,
                                        int upperShift, int lowerShift) {
        long last = (long) height - Math.min(splitRows, height);
        for (long y = Math.min((long) height - 1, dst.length); y >= 1; y--) {
            for (long x = Math.min((long) width - 1, dst.length); x >= 1; x--) {
                long d = y * width + x;
                long s = d + (y <= last ? upperShift : lowerShift);
                if (d < dst.length && s >= 0 && s < src.length) {
                    dst[(int) d] = src[(int) s];
                }
            }
        }
    }

    private void updateRect() {
        int w = 40;
        int h = 30;
        int[] src = pixels(w * h + 200);
        int[][] cases = {{0, 3, -5}, {10, 3, -5}, {30, 1, 2}, {-4, 0, 7}, {12, -41, 41}};
        for (int[] c : cases) {
            int[] dst = pixels(w * h);
            int[] expected = dst.clone();
            updateRectModel(c[0], w, h, expected, src, c[1], c[2]);
            view.updateRect(c[0], w, h, 0, dst, src, c[1], c[2], 0, false);
            check(Arrays.equals(expected, dst), "updateRect split " + c[0] + " shifts " + c[1] + "/" + c[2]);
        }
        int[] dst = pixels(w * h);
        int[] before = dst.clone();
        view.updateRect(0, w, h, 0, dst, src, 3, 99, 0, false);
        boolean upper = true;
        boolean edges = true;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int i = y * w + x;
                if (y == 0 || x == 0) {
                    edges &= dst[i] == before[i];
                } else {
                    upper &= dst[i] == src[i + 3];
                }
            }
        }
        check(upper, "splitRows 0 shifts every row by the upper shift");
        check(edges, "row 0 and column 0 stay as they are");
        // The same array as source and destination: copied in place, bottom-up.
        int[] same = pixels(w * h);
        int[] expected = same.clone();
        updateRectModel(5, w, h, expected, expected, -w, w);
        view.updateRect(5, w, h, 0, same, same, -w, w, 0, false);
        check(Arrays.equals(expected, same), "updateRect in place");
    }

    private void transformMode0() {
        check(view.transform(10, 20, 100, 480, null, null, 0, 0, 0) == 479, "mode 0 returns height - 1");
        check(view.transform(10, 20, 100, Integer.MIN_VALUE, null, null, 0, 0, 0) == Integer.MAX_VALUE,
              "mode 0 with the smallest height wraps as Java would");
        check(view.transform(10, 20, 100, 480, null, new int[4], 0, 0, 2) == -1, "a null source gives -1");
        check(view.transform(10, 20, 100, 480, new int[4], null, 0, 0, 2) == -1, "a null destination gives -1");
    }

    private void transformStep0() {
        // Fold size 1: a single step, at angle 0.
        int w = 16;
        int h = 10;
        int[] src = pixels(w * h);
        int[] dst = new int[w * h];
        int foldShift = -3 * w;
        int reached = view.transform(1, 0, w, h, src, dst, foldShift, 0, 2);
        boolean ok = true;
        for (int k = 0; k < w; k++) {
            int p = (h - 2) * w + k;
            ok &= dst[p] == (src[p + foldShift] | 0xFF000000);
        }
        check(ok, "step 0 draws the source at the fold shift at full brightness with alpha 0xFF");
        check(reached == h - 2, "step 0 reaches row height - 2: " + reached);
    }

    static int shadeModel(int p, int s) {
        int r = (((p >>> 16) & 0xFF) * s) >> 8;
        int g = (((p >>> 8) & 0xFF) * s) >> 8;
        int b = ((p & 0xFF) * s) >> 8;
        return 0xFF000000 | (r << 16) | (g << 8) | b;
    }

    /** One frame computed in Java from the formulas, with every index checked. */
    static int transformModel(int extent, int slope, int width, int height, int[] src, int[] dst,
                              int foldShift, int flatShift, int mode) {
        if (mode == 0) {
            return height - 1;
        }
        long x = mode == 1 ? (long) slope - 40 : extent;
        long steps = x * 157 / 100;
        long half = x / 2;
        float d = (float) (2.0 / x);
        long base = (long) height - 1 - extent;
        long[] ramp = new long[Math.max(width, 0)];
        for (int k = 0; k < width; k++) {
            ramp[k] = (long) k * slope / width;
        }
        long result = 0;
        for (long i = 0; i < steps; i++) {
            float angle = (float) (-i) * d;
            long sv = (long) (half * StrictMath.sin(angle));
            long hc = (long) (half * StrictMath.cos(angle));
            int shadeCurl = Math.max(102, (int) Math.abs(StrictMath.cos(angle) * 256));
            float a2 = (angle * 155) / 100;
            if (a2 < -3.14) {
                a2 = 0;
            }
            int shadeFlat = Math.max(102, (int) Math.abs(StrictMath.cos(a2) * 256));
            long j = (hc - half) / 5;
            for (int k = 0; k < width; k++, j++) {
                long r1 = base - ramp[k] + i;
                if (r1 < 0 || r1 >= height) {
                    continue;
                }
                long p = r1 * width + k;
                if (p < dst.length && p + flatShift >= 0 && p + flatShift < src.length) {
                    dst[(int) p] = shadeModel(src[(int) (p + flatShift)], shadeFlat);
                }
                long r2 = base - ramp[k] - sv;
                if (r2 >= 0 && r2 < height && j >= 0 && j < width) {
                    long q = r2 * width + j;
                    if (q < dst.length && p + foldShift >= 0 && p + foldShift < src.length) {
                        dst[(int) q] = shadeModel(src[(int) (p + foldShift)], shadeCurl);
                        result = Math.max(result, r2);  // the lowest row drawn
                    }
                }
            }
        }
        return (int) result;
    }

    private void compareFrame(String what, int extent, int slope, int w, int h, int srcLength, int dstLength,
                              int foldShift, int flatShift, int mode) {
        int[] src = pixels(srcLength);
        int[] dst = pixels(dstLength);
        int[] expected = dst.clone();
        int expectedRow = transformModel(extent, slope, w, h, src, expected, foldShift, flatShift, mode);
        int row = view.transform(extent, slope, w, h, src, dst, foldShift, flatShift, mode);
        int differing = 0;
        for (int i = 0; i < dst.length; i++) {
            differing += dst[i] != expected[i] ? 1 : 0;
        }
        check(differing == 0 && row == expectedRow,
              what + ": " + differing + " pixels differ, row " + row + " against " + expectedRow);
    }

    private void transformFrames() {
        int w = 120;
        int h = 200;
        for (int extent : new int[] {2, 17, 60, 150, 199}) {
            compareFrame("extent " + extent, extent, 35, w, h, w * h, w * h, -w * extent / 3, 0, 2);
        }
        compareFrame("mode 1", 60, 100, w, h, w * h, w * h, -w * 10, w, 1);
        compareFrame("negative slope", 80, -50, w, h, w * h, w * h, 0, -3, 5);
        compareFrame("fold larger than the page", 400, 20, w, h, w * h, w * h, 0, 0, 2);
    }

    private void hostile() {
        int w = 64;
        int h = 48;
        // Shifts and offsets outside the arrays, arrays shorter than the page:
        // the same pixels as the checked formulas, nothing else.
        compareFrame("shifts past both ends", 40, 20, w, h, w * h, w * h, w * h * 2, -w * h * 2, 2);
        compareFrame("short arrays", 40, 20, w, h, w * 10, w * 7, -w * 5, w * 3, 2);
        compareFrame("extreme shifts", 40, 20, w, h, w * h, w * h, Integer.MAX_VALUE, Integer.MIN_VALUE, 2);
        compareFrame("fold row below the page", -30, 20, w, h, w * h, w * h, 0, 0, 2);
        compareFrame("mode 1 with the smallest slope", 10, Integer.MIN_VALUE, w, h, w * h, w * h, 0, 0, 1);

        int[] small = pixels(32);
        int[] dst = pixels(32);
        int[][] frames = {
            {Integer.MAX_VALUE, 5, 8, 4}, {5, Integer.MAX_VALUE, 8, 4}, {5, 5, Integer.MAX_VALUE, 4},
            {5, 5, 8, Integer.MAX_VALUE}, {Integer.MAX_VALUE, Integer.MAX_VALUE, Integer.MAX_VALUE, Integer.MAX_VALUE},
            {Integer.MIN_VALUE, 5, 8, 4}, {5, 5, -8, 4}, {5, 5, 8, -4}, {5, Integer.MIN_VALUE, 8, 4},
        };
        for (int[] f : frames) {
            for (int mode = 1; mode <= 2; mode++) {
                int row = view.transform(f[0], f[1], f[2], f[3], small, dst, 3, -3, mode);
                check(row >= 0 && row < Math.max(f[3], 1), "frame " + Arrays.toString(f) + " mode " + mode
                          + " returns a row of the page: " + row);
            }
        }

        int[] rdst = pixels(40);
        int[] rsrc = pixels(40);
        view.resize(Integer.MAX_VALUE, rdst, 3, 3, rsrc, 100, 100);
        view.resize(Integer.MIN_VALUE, rdst, 3, 3, rsrc, 100, 100);
        view.resize(-5, rdst, Integer.MAX_VALUE, Integer.MAX_VALUE, rsrc, Integer.MAX_VALUE, 7);
        view.resize(30, rdst, 5, 5, rsrc, Integer.MIN_VALUE, Integer.MIN_VALUE);
        int[] expected = pixels(40);
        int[] actual = expected.clone();
        view.resize(-7, actual, 4, 20, rsrc, 9, 41);
        for (int i = 0; i < 20; i++) {
            for (int j = 0; j < 4; j++) {
                long d = -7 + i * 4L + j;
                long s = (long) (i * 2) * 9 + j * 2;
                if (d >= 0 && d < expected.length && s < rsrc.length) {
                    expected[(int) d] = rsrc[(int) s];
                }
            }
        }
        check(Arrays.equals(expected, actual), "resize clips a destination offset before the array");

        for (int[] u : new int[][] {{Integer.MAX_VALUE, Integer.MAX_VALUE}, {-5, 9}, {9, -5},
                                    {Integer.MAX_VALUE, 3}, {3, Integer.MAX_VALUE}, {7, 9}}) {
            for (int[] shifts : new int[][] {{Integer.MAX_VALUE, Integer.MIN_VALUE}, {1, -1}, {-40, 40}}) {
                int[] d = pixels(40);
                int[] e = d.clone();
                updateRectModel(u[1] / 2, u[0], u[1], e, rsrc, shifts[0], shifts[1]);
                view.updateRect(u[1] / 2, u[0], u[1], 0, d, rsrc, shifts[0], shifts[1], 0, false);
                check(Arrays.equals(e, d), "updateRect " + u[0] + "x" + u[1] + " shifts " + Arrays.toString(shifts)
                          + " writes only inside the array");
            }
        }
    }
}
