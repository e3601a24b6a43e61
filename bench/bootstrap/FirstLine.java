// Prints one line as the first thing its main does.
public class FirstLine {
    public static void main(String[] args) {
        System.out.println("first line");
        System.out.flush();
    }
}
