import java.io.BufferedReader;
import java.io.InputStreamReader;

/** A console installer: reads one line, then says what it got and which Java runs it. */
public class HelloInstaller {
    public static void main(String[] args) throws Exception {
        System.out.print("Where shall I install? ");
        System.out.flush();
        String answer = new BufferedReader(new InputStreamReader(System.in)).readLine();
        System.out.println();
        System.out.println("Installing into " + answer);
        for (int i = 0; i < args.length; i++) System.out.println("argument " + i + ": " + args[i]);
        System.out.println("runtime: Java " + System.getProperty("java.version") + " from " + System.getProperty("java.home"));
        System.out.println("runtime bundle: " + System.getProperty("vtl.jreBundle"));
        String file = System.getProperty("vtl.launcherFile");
        if (file != null) System.out.println("started from: " + file);
    }
}
