package com.tobrinel.zav.win32;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.fail;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The methods that zav.dll calls back, found by name and JNI signature at run time only: a
 * rename or a changed type would otherwise surface as a failure on Windows alone.
 */
class CallbackContractTest {

    @ParameterizedTest(name = "{0}.{1}{2}")
    @CsvSource({
        "ServiceDescriptor, getName,             ()Ljava/lang/String;,                    instance",
        "ServiceDescriptor, getServiceClassName, ()Ljava/lang/String;,                    instance",
        "ServiceDescriptor, getDescription,      ()Ljava/lang/String;,                    instance",
        "ServiceDescriptor, getClasspath,        ()Ljava/lang/String;,                    instance",
        "ServiceDescriptor, getAutoStart,        ()Z,                                     instance",
        "ServiceDescriptor, getUsername,         ()Ljava/lang/String;,                    instance",
        "ServiceDescriptor, nativePassword,      ()[B,                                    instance",
        "ServiceDescriptor, getWorkingDirectory, ()Ljava/lang/String;,                    instance",
        "ServiceDescriptor, nativeSettingCount,  ()I,                                     instance",
        "ServiceDescriptor, nativeSettingName,   (I)Ljava/lang/String;,                   instance",
        "ServiceDescriptor, nativeSettingValue,  (I)Ljava/lang/String;,                   instance",
        "SCM,               lookupForFile,       (Ljava/lang/String;I)Ljava/lang/String;, static",
        "Win32RegKey,       getFullKeyPath,      ()Ljava/lang/String;,                    instance",
        "Win32RegKey,       getTopLevelKeyType,  ()I,                                     instance",
        "Win32RegKey,       addValueToEnumBuff,  (Ljava/lang/String;)V,                   instance",
    })
    void libraryFindsItsCallback(String className, String name, String signature, String kind)
            throws ClassNotFoundException {
        Class<?> type = Class.forName("com.tobrinel.zav.win32." + className);
        List<String> found = new ArrayList<>();
        // JNI finds a method whatever its access.
        for (Method method : type.getDeclaredMethods()) {
            if (method.getName().equals(name)) {
                found.add(jniSignature(method));
                if (jniSignature(method).equals(signature)) {
                    assertEquals(kind.equals("static"), Modifier.isStatic(method.getModifiers()),
                            className + "." + name + " must be " + kind);
                    return;
                }
            }
        }
        fail(className + " has no " + name + signature + " for the library to call"
                + (found.isEmpty() ? "" : "; found only " + found));
    }

    private static String jniSignature(Method method) {
        StringBuilder text = new StringBuilder("(");
        for (Class<?> parameter : method.getParameterTypes()) {
            text.append(descriptor(parameter));
        }
        return text.append(')').append(descriptor(method.getReturnType())).toString();
    }

    private static String descriptor(Class<?> type) {
        if (type == void.class) {
            return "V";
        } else if (type == boolean.class) {
            return "Z";
        } else if (type == int.class) {
            return "I";
        } else if (type.isPrimitive()) {
            fail("the callbacks use no other primitive type than boolean and int, found " + type);
        }
        return type.isArray() ? type.getName().replace('.', '/')
                : "L" + type.getName().replace('.', '/') + ";";
    }
}
