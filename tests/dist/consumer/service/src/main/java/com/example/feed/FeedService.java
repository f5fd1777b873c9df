package com.example.feed;

import com.tobrinel.zav.service.Health;
import com.tobrinel.zav.service.ServiceLifecycle;

/** A service's main, as its developer writes it: ready once up, healthy while it runs. */
public final class FeedService {
    private FeedService() {
    }

    public static void main(String[] args) {
        ServiceLifecycle.onStop(reason -> System.out.println("stopping: " + reason));
        ServiceLifecycle.healthCheck(Health::ok);
        ServiceLifecycle.ready();
        System.out.println(ServiceLifecycle.isService() ? "feed under the launcher" : "feed outside the launcher");
    }
}
