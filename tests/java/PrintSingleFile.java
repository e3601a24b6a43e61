// What a program started from a single file sees: its arguments, the first
// line of its input, the file it was started from and where its classes
// lie; exits with the status named by vtl.test.exit (default 0), once the
// file named by VTL_TEST_WAIT_FOR (if any) exists.
public class PrintSingleFile {
    public static void main(String[] args) throws Exception {
        for (int i = 0; i < args.length; i++) System.out.println("arg[" + i + "]=" + args[i]);
        String line = new java.io.BufferedReader(new java.io.InputStreamReader(System.in)).readLine();
        System.out.println("stdin=" + line);
        System.out.println("vtl.launcherFile=" + System.getProperty("vtl.launcherFile"));
        System.out.println("VTL_LAUNCHER_FILE=" + System.getenv("VTL_LAUNCHER_FILE"));
        System.out.println("java.class.path=" + System.getProperty("java.class.path"));
        System.out.flush();
        // A test that looks at the run while it lasts names a file to wait for.
        String waitFor = System.getenv("VTL_TEST_WAIT_FOR");
        while (waitFor != null && !new java.io.File(waitFor).exists()) Thread.sleep(10);
        System.exit(Integer.getInteger("vtl.test.exit", 0));
    }
}
