/** The floor of the command line's benchmark: a class that prints one line and ends. */
public final class Hello {
    private Hello() {
    }

    public static void main(String[] args) {
        System.out.println("zav 0.0.0");
    }
}
