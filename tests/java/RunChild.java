// Runs its arguments as a child process with the same standard streams and
// exits with the child's status, after printing it.
public class RunChild {
    public static void main(String[] args) throws Exception {
        Process p = new ProcessBuilder(args).inheritIO().start();
        int status = p.waitFor();
        System.out.println("child status " + status);
        System.out.flush();
        System.exit(status);
    }
}
