module com.example.app {
    requires com.tobrinel.zav.win32;
    requires picocli;

    opens com.example.app to picocli;
}
