module com.example.feed {
    requires com.tobrinel.zav.service;
}
