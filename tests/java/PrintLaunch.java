import java.net.URL;

// Prints what a launched Java program was given, one fact per line, values in
// brackets so that blanks at their ends show: its arguments, the system
// properties named (comma-separated) by vtl.test.keys, where the class loader
// finds the resources named by vtl.test.resources, the working directory and LANG.
public class PrintLaunch {
    public static void main(String[] args) {
        for (int i = 0; i < args.length; i++) System.out.println("arg[" + i + "]=[" + args[i] + "]");
        for (String key : System.getProperty("vtl.test.keys", "").split(",")) {
            if (!key.isEmpty()) System.out.println("property " + key + "=[" + System.getProperty(key) + "]");
        }
        for (String name : System.getProperty("vtl.test.resources", "").split(",")) {
            if (name.isEmpty()) continue;
            URL url = ClassLoader.getSystemResource(name);
            System.out.println("resource " + name + "=[" + (url == null ? "missing" : url.toString()) + "]");
        }
        System.out.println("user.dir=[" + System.getProperty("user.dir") + "]");
        System.out.println("LANG=[" + System.getenv("LANG") + "]");
        System.out.flush();
    }
}
