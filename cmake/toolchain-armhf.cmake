# Cross build for the handset's 32-bit ARM (armhf) with Debian's cross
# compiler and the :armhf multiarch packages (scripts/install-deps.sh
# --target armhf installs both). The programs run on this machine through
# qemu-user-static, registered with binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Libraries of the target through its pkg-config files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Pieces that multiarch cannot install next to the host's, unpacked by
# install-deps.sh: the armhf 7z.so that libbacktrace (under libutils) needs
# when programs are linked, and the armhf ffmpeg program.
set(QIRO_TARGET_EXTRA_DIR ${CMAKE_CURRENT_LIST_DIR}/../build-armhf/target CACHE PATH
    "armhf pieces unpacked by scripts/install-deps.sh --target armhf")
add_link_options("LINKER:-rpath-link,${QIRO_TARGET_EXTRA_DIR}/usr/lib/p7zip")

# The JNI libraries build against the armhf JDK's headers and their tests run
# in the armhf JVM; the test classes compile with the host's javac.
set(JAVA_HOME /usr/lib/jvm/java-17-openjdk-armhf)
set(Java_JAVA_EXECUTABLE ${JAVA_HOME}/bin/java CACHE FILEPATH "the armhf JVM")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _qiro_host_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(Java_JAVAC_EXECUTABLE /usr/lib/jvm/java-17-openjdk-${_qiro_host_arch}/bin/javac CACHE FILEPATH "the host's javac")

# Test programs run as armhf programs through binfmt_misc; the runner only
# puts the armhf 7z.so ahead of the host's, for the build's own test
# discovery as for CTest.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env LD_LIBRARY_PATH=${QIRO_TARGET_EXTRA_DIR}/usr/lib/p7zip)

# The armhf JDK reads directories without large-file support: on ext4 under
# emulation its own temp-directory clean-up fails with EOVERFLOW. Its tests
# keep their temporary files on tmpfs.
set(QIRO_JVM_TMPDIR /dev/shm)
