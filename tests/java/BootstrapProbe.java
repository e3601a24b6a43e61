import java.io.Console;
import java.io.File;
import java.io.InputStream;
import java.security.MessageDigest;

// The Java installer of the bootstrap tests. Prints a first line at once, then
// its arguments, the vtl.* properties it was given and its working directory,
// copies standard input into a SHA-256 digest, and exits with the status named
// by an argument --exit=N (or the property vtl.test.exit). --sleep=MS waits
// before exiting; --no-stdin leaves standard input alone; --kill-self=SIG
// ends it by that signal; --stderr-lines=N writes N numbered lines to
// standard error, --stderr-bytes=N that many bytes of two-byte characters
// without a line feed; --console reads a password from System.console();
// --pid prints its process id; --read=FILE prints what FILE (relative to its
// working directory) holds.
public class BootstrapProbe {
    public static void main(String[] args) throws Exception {
        System.out.println("probe started");
        System.out.flush();
        int status = Integer.getInteger("vtl.test.exit", 0);
        long sleep = 0;
        boolean readInput = true;
        for (int i = 0; i < args.length; i++) {
            System.out.println("arg[" + i + "]=" + args[i]);
            if (args[i].startsWith("--exit=")) status = Integer.parseInt(args[i].substring(7));
            if (args[i].startsWith("--sleep=")) sleep = Long.parseLong(args[i].substring(8));
            if (args[i].equals("--no-stdin")) readInput = false;
        }
        for (String key : new String[] {"vtl.jreBundle", "vtl.tarFile", "vtl.ownBundlePath"}) {
            System.out.println(key + "=" + System.getProperty(key));
        }
        for (String a : args) {
            if (a.equals("--pid")) System.out.println("pid=" + new File("/proc/self").getCanonicalFile().getName());
            if (a.startsWith("--stderr-lines=")) {
                int n = Integer.parseInt(a.substring(15));
                for (int i = 1; i <= n; i++) System.err.println("stderr line " + i + " of " + n);
            }
            if (a.startsWith("--stderr-bytes=")) {
                int n = Integer.parseInt(a.substring(15));
                StringBuilder b = new StringBuilder();
                for (int i = 0; i < n / 2; i++) b.append('\u00e9');
                System.err.write(b.toString().getBytes("UTF-8"));
            }
            if (a.equals("--console")) {
                Console console = System.console();
                System.out.println("console=" + (console != null));
                if (console != null) System.out.println("password=" + new String(console.readPassword("Password: ")));
            }
        }
        System.err.flush();
        System.out.println("cwd=" + new File(".").getCanonicalPath());
        System.out.println("user.dir=" + System.getProperty("user.dir"));
        String classPath = System.getProperty("java.class.path", "");
        System.out.println("classpath.length=" + classPath.length());
        System.out.println("classpath.end=" + classPath.substring(Math.max(0, classPath.length() - 40)));
        for (String a : args) {
            if (a.startsWith("--read=")) {
                File file = new File(a.substring(7));
                System.out.println("read=" + (file.isFile() ? new String(java.nio.file.Files.readAllBytes(file.toPath()), "UTF-8") : "missing"));
            }
        }
        System.out.println("java.home=" + System.getProperty("java.home"));
        if (readInput) {
            MessageDigest digest = MessageDigest.getInstance("SHA-256");
            InputStream in = System.in;
            byte[] buffer = new byte[65536];
            long total = 0;
            for (int n; (n = in.read(buffer)) > 0; ) {
                digest.update(buffer, 0, n);
                total += n;
            }
            StringBuilder hex = new StringBuilder();
            for (byte b : digest.digest()) hex.append(String.format("%02x", b));
            System.out.println("stdin.bytes=" + total);
            System.out.println("stdin.sha256=" + hex);
        }
        System.out.flush();
        if (sleep > 0) Thread.sleep(sleep);
        for (String a : args) {
            if (a.startsWith("--kill-self=")) {
                String pid = new File("/proc/self").getCanonicalFile().getName();
                Runtime.getRuntime().exec(new String[] {"kill", "-" + a.substring(12), pid}).waitFor();
                Thread.sleep(10000);
            }
        }
        System.exit(status);
    }
}
