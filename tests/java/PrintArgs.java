// Prints what a launched Java program sees, one fact per line, and exits
// with the status named by the system property vtl.test.exit (default 0).
public class PrintArgs {
    public static void main(String[] args) {
        for (int i = 0; i < args.length; i++) System.out.println("arg[" + i + "]=" + args[i]);
        for (String key : new String[] {"java.class.path", "vtl.jreBundle", "vtl.tarFile", "vtl.ownBundlePath", "user.dir"}) {
            System.out.println(key + "=" + System.getProperty(key));
        }
        System.out.flush();
        System.exit(Integer.getInteger("vtl.test.exit", 0));
    }
}
